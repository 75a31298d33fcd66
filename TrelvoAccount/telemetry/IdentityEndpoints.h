#pragma once

#include <QString>
#include <QUrl>

namespace trelvo {

/// The identity service's telemetry endpoints, relative to its one base URL. Some paths are
/// written with a leading "/" and some without; every URL is formed by the one join helper, which
/// puts exactly one "/" between base and path either way.
namespace IdentityEndpoints {
inline const QString diagnostics = QStringLiteral("/diagnostics");
inline const QString health = QStringLiteral("/health");
inline const QString appEvents = QStringLiteral("/api/app-events");
inline const QString errorEvents = QStringLiteral("api/error-events");
inline const QString geo = QStringLiteral("api/geo");

/// `path` resolved against the identity service's `base`.
[[nodiscard]] QUrl url(const QUrl &base, const QString &path);
} // namespace IdentityEndpoints

} // namespace trelvo
