#pragma once

#include <QString>

namespace quorvane::platform {

/// The HTTP library's error text as callers may log, report and show it: without the user
/// information ("user:password@") of any address it names. The library quotes addresses as they
/// were given, and one it cannot take apart (a password with a space or "#", a bad port, an
/// unknown scheme) whole, password included. A proxy address from the environment that carries
/// user information is named by its variable ("$https_proxy"); every other address, quoted (all
/// between the quotes, spaces included) or not (up to white space or a slash), loses what stands
/// before its last "@".
[[nodiscard]] QString withoutUserInformation(QString text);

} // namespace quorvane::platform
