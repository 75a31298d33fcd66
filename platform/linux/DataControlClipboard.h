#pragma once

#include "platform/WaylandClipboard.h"

#include <QByteArray>
#include <QObject>

#include <chrono>
#include <memory>

namespace quorvane::platform {

/// The Wayland clipboard through the compositor's clipboard-tool protocol (libwayland-client, a
/// connection of this process's own: no window, no focus). The text written last is served from
/// the event loop until another program takes the clipboard or the next write replaces it; no
/// other process is involved. Each write is read back through a second, short-lived connection,
/// as a program that pastes would read it.
class DataControlClipboard final : public QObject, public WaylandClipboard
{
    Q_OBJECT
public:
    /// `display`: the compositor's socket, as WAYLAND_DISPLAY names it; empty means no Wayland
    /// session. `bound`: the longest one call waits for the compositor, read-back included.
    explicit DataControlClipboard(QByteArray display = qgetenv("WAYLAND_DISPLAY"),
        std::chrono::milliseconds bound = std::chrono::seconds(2), QObject *parent = nullptr);
    ~DataControlClipboard() override;

    [[nodiscard]] Access access() override;
    [[nodiscard]] WriteOutcome writeText(const QString &text) override;

private:
    class State;
    std::unique_ptr<State> m_state;
};

} // namespace quorvane::platform
