#pragma once

#include <QString>

namespace trelvo {

/// The account library's version constants.
namespace TrelvoAccountLibrary {
inline const QString libVersion = QStringLiteral("0.9.2");

/// "TrelvoAccount/0.9.2 (<host>)": a fixed text, deliberately not built from `libVersion`.
[[nodiscard]] inline QString versionLine(const QString &host)
{
    return QStringLiteral("TrelvoAccount/0.9.2 (") + host + QLatin1Char(')');
}
} // namespace TrelvoAccountLibrary

} // namespace trelvo
