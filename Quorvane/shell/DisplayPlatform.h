#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorvane {

/// The display platform the app asks Qt for. On a Wayland session a background client may not set
/// the clipboard (dictation's only output, written while the user types in another window), place
/// its windows or stay on top; through XWayland all three work. Most desktops hand an X client's
/// clipboard on to Wayland applications; where one does so only while an X window is active, the
/// pasteboard also writes through the compositor's clipboard-tool protocol.
namespace DisplayPlatform {

/// "xcb" when the session is Wayland, an X display is available and the user chose no platform
/// (QT_QPA_PLATFORM unset, no "-platform" argument); otherwise nothing (Qt's own choice).
[[nodiscard]] std::optional<QByteArray> preferred(const QProcessEnvironment &environment, const QStringList &arguments);

/// Said when the app is started without a display (over SSH, on a text console), in place of
/// the windowing system's own abort.
inline const QString noDisplaySentence
    = QStringLiteral("Quorvane needs a graphical session, but no X11 or Wayland display can be reached "
                     "(start it from your desktop, or set DISPLAY or WAYLAND_DISPLAY).");

/// Whether the GUI can start: the user chose a platform (QT_QPA_PLATFORM, even empty, or a
/// "-platform" argument; offscreen runs stay possible), or an X11 display (DISPLAY) or a Wayland
/// display (WAYLAND_SOCKET, or WAYLAND_DISPLAY, by default "wayland-0", in XDG_RUNTIME_DIR)
/// accepts a connection. A display on another host counts as reachable without a try.
[[nodiscard]] bool canStart(const QProcessEnvironment &environment, const QStringList &arguments);

} // namespace DisplayPlatform

} // namespace quorvane
