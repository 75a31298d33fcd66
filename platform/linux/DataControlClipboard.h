#pragma once

#include "platform/WaylandClipboard.h"

#include <QByteArray>
#include <QObject>

#include <chrono>
#include <memory>

namespace quorvane::platform {

/// The Wayland clipboard through the compositor's clipboard-tool protocol (libwayland-client, a
/// connection of this process's own: no window, no focus) and, where the session runs XWayland,
/// the X11 clipboard through connections of its own as well (`X11Clipboard`). The text written
/// last is served until another program takes the clipboard or the next write replaces it; no
/// other process is involved. Each write is read back on both sides, as programs that paste would
/// read it: through a second, short-lived Wayland connection and a second X11 connection. While a
/// write waits, this process serves the text itself: no check waits on the event loop.
class DataControlClipboard final : public QObject, public WaylandClipboard
{
    Q_OBJECT
public:
    /// `display`: the compositor's socket, as WAYLAND_DISPLAY names it; empty means no Wayland
    /// session. `x11Display`: XWayland's display, as DISPLAY names it; empty means none. `bound`:
    /// the longest one call waits for the compositor and the X server, read-backs included.
    explicit DataControlClipboard(QByteArray display = qgetenv("WAYLAND_DISPLAY"),
        QByteArray x11Display = qgetenv("DISPLAY"), std::chrono::milliseconds bound = std::chrono::seconds(2),
        QObject *parent = nullptr);
    ~DataControlClipboard() override;

    [[nodiscard]] Access access() override;
    [[nodiscard]] WriteOutcome writeText(const QString &text) override;

private:
    class State;
    std::unique_ptr<State> m_state;
};

} // namespace quorvane::platform
