#pragma once

#include <QObject>
#include <QUrl>

#include <functional>

namespace quorvane::platform {

/// Gives the programs that QDesktopServices::openUrl starts for web, mail and file addresses (the
/// browser, the mail client, the file manager) the descriptor limit the process started with
/// (DescriptorLimit), wherever in the app the call is made. Registered for its lifetime.
class OriginalLimitUrlHandler final : public QObject
{
    Q_OBJECT
public:
    /// Opens through `desktopOpener`, the desktop's own opener (QDesktopServices::openUrl, called
    /// from inside its handler) unless a test gives another.
    explicit OriginalLimitUrlHandler(
        std::function<void(const QUrl &)> desktopOpener = nullptr, QObject *parent = nullptr);
    ~OriginalLimitUrlHandler() override;

public Q_SLOTS:
    /// Opens `url` the desktop's way with the original limit in place.
    void open(const QUrl &url);

private:
    std::function<void(const QUrl &)> m_desktopOpener;
};

} // namespace quorvane::platform
