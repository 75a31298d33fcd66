#pragma once

#include "platform/UpdatePrompt.h"

#include <functional>

class QUrl;

namespace quorvane {

class Alerts;

/// The update backend's dialogs: a newer release is offered with a button that opens its download
/// page in the browser; an interactive check also says when nothing is newer or what went wrong.
class UpdatePromptDialogs final : public platform::UpdatePrompt
{
public:
    /// `openUrl` opens a page in the user's browser.
    UpdatePromptDialogs(Alerts &alerts, std::function<void(const QUrl &)> openUrl);

    void offerUpdate(const platform::UpdateItem &item, const QString &currentVersion) override;
    void showUpToDate(const QString &currentVersion) override;
    void showCheckFailed(const QString &message) override;

private:
    Alerts &m_alerts;
    std::function<void(const QUrl &)> m_openUrl;
};

} // namespace quorvane
