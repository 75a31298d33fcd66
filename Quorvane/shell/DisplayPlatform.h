#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QStringList>

#include <optional>

namespace quorvane {

/// The display platform the app asks Qt for. On a Wayland session a background client may not set
/// the clipboard (dictation's only output, written while the user types in another window), place
/// its windows or stay on top; through XWayland all three work, and the desktop bridges an X
/// client's clipboard to Wayland applications.
namespace DisplayPlatform {

/// "xcb" when the session is Wayland, an X display is available and the user chose no platform
/// (QT_QPA_PLATFORM unset, no "-platform" argument); otherwise nothing (Qt's own choice).
[[nodiscard]] std::optional<QByteArray> preferred(const QProcessEnvironment &environment, const QStringList &arguments);

} // namespace DisplayPlatform

} // namespace quorvane
