#pragma once

#include <QObject>
#include <QUrl>

namespace quorvane::platform {

/// Gives the programs that QDesktopServices::openUrl starts for web, mail and file addresses (the
/// browser, the mail client, the file manager) the descriptor limit the process started with
/// (DescriptorLimit), wherever in the app the call is made. Registered for its lifetime.
class OriginalLimitUrlHandler final : public QObject
{
    Q_OBJECT
public:
    explicit OriginalLimitUrlHandler(QObject *parent = nullptr);
    ~OriginalLimitUrlHandler() override;

public Q_SLOTS:
    /// Opens `url` the desktop's way with the original limit in place.
    void open(const QUrl &url);
};

} // namespace quorvane::platform
