#pragma once

#include "platform/CancellationToken.h"
#include "platform/Defaults.h"
#include "platform/HttpTransport.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <optional>

namespace trelvo {

/// Asks the identity service whether the device is in the European Union and caches the answer
/// in user defaults, where the error-report consent reads it.
class GeoProbeClient
{
public:
    static inline const QString userDefaultsKey = QStringLiteral("trelvo.error_telemetry_eu_region");
    static constexpr int timeoutMs = 60'000;

    explicit GeoProbeClient(quorvane::platform::Defaults &defaults);
    /// Ends a probe still in flight: it returns false and stores nothing.
    ~GeoProbeClient();
    GeoProbeClient(const GeoProbeClient &) = delete;
    GeoProbeClient &operator=(const GeoProbeClient &) = delete;

    /// GETs "api/geo" below `identityURL` and stores the reply's "eu" flag. Returns the flag, or
    /// false (storing nothing) when the request fails or the reply is not {"eu": <Boolean>}.
    /// The body is read whatever the HTTP status.
    [[nodiscard]] QCoro::Task<bool> probe(quorvane::platform::HttpTransport *session, QUrl identityURL);

    /// The cached region; absent until a probe has succeeded.
    [[nodiscard]] std::optional<bool> cachedIsEU() const { return cachedIsEU(*m_defaults); }
    [[nodiscard]] static std::optional<bool> cachedIsEU(const quorvane::platform::Defaults &defaults);

    /// The "eu" flag of a reply body, or nothing when the body is not the expected JSON.
    [[nodiscard]] static std::optional<bool> decodeResponse(const QByteArray &body);

private:
    QPointer<quorvane::platform::Defaults> m_defaults;
    quorvane::platform::CancellationToken m_lifetime;
};

} // namespace trelvo
