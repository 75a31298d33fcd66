#pragma once

#include "Quorvane/settings/UpdateControls.h"

#include <QPointer>

namespace quorvane {

class UpdaterService;

/// The About pane's update controls over the application's update service.
class UpdaterServiceControls final : public UpdateControls
{
    Q_OBJECT
public:
    explicit UpdaterServiceControls(UpdaterService &service, QObject *parent = nullptr);

    [[nodiscard]] bool canCheckForUpdates() const override;
    [[nodiscard]] std::optional<QString> statusMessage() const override;
    void checkForUpdates() override;

private:
    QPointer<UpdaterService> m_service;
};

} // namespace quorvane
