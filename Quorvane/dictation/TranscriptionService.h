#pragma once

#include "Quorvane/account/AuthorizationHeaders.h"
#include "Quorvane/account/SessionRenewal.h"
#include "platform/CancellationToken.h"
#include "platform/HttpTransport.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

namespace quorvane {

namespace platform {
class BundleInfo;
}

/// Turns one WAV clip into text through the product API's transcription endpoint. One request per
/// call, no queueing, no caching; the one resend is that of a session the service refused and the
/// account renewed. Keeps no mutable state, so calls are independent.
class TranscriptionService
{
public:
    /// A successful transcription: the transcript trimmed of surrounding white space (may be empty).
    struct Response {
        QString text;
    };

    /// The endpoint's JSON reply. Both keys are optional and may be null.
    struct ProxyResponse {
        std::optional<QString> text;
        std::optional<QString> error;

        /// Decodes a reply body strictly: it must be a JSON object, and "text" and "error" must be
        /// strings or null when present. Anything else is undecodable (nothing is returned) and
        /// `problem` says why.
        [[nodiscard]] static std::optional<ProxyResponse> decode(const QByteArray &body, QString *problem = nullptr);
    };

    /// The failures of a transcription. `description()` is the sentence shown to the user; the
    /// server's detail stays in the payload (`status`, `body`, `underlying`) for the caller's logs.
    class TranscribeError : public std::exception
    {
    public:
        enum class Kind { payloadTooLarge, transport, http, decode, serverNotConfigured, sessionEnded };

        [[nodiscard]] static TranscribeError payloadTooLarge(qint64 bytes);
        [[nodiscard]] static TranscribeError transport(QString underlying);
        [[nodiscard]] static TranscribeError http(int status, QString body);
        [[nodiscard]] static TranscribeError decode(QString underlying);
        [[nodiscard]] static TranscribeError serverNotConfigured();
        /// The service refused the session and the account could not renew it: signed out.
        [[nodiscard]] static TranscribeError sessionEnded();

        [[nodiscard]] Kind kind() const { return m_kind; }
        [[nodiscard]] qint64 bytes() const { return m_bytes; }
        [[nodiscard]] int status() const { return m_status; }
        [[nodiscard]] const QString &body() const { return m_body; }
        [[nodiscard]] const QString &underlying() const { return m_underlying; }
        [[nodiscard]] QString description() const;
        [[nodiscard]] const char *what() const noexcept override { return m_what.constData(); }

    private:
        explicit TranscribeError(Kind kind);

        Kind m_kind;
        qint64 m_bytes = 0;
        int m_status = 0;
        QString m_body;
        QString m_underlying;
        QByteArray m_what;
    };

    /// The largest clip that is sent: 25 MiB.
    static constexpr qint64 maxPayloadBytes = 25LL * 1024 * 1024;
    static inline const QString endpointPath = QStringLiteral("/api/quorvane/transcribe");

    using DeviceIdProvider = std::function<QString()>;

    /// The application's client: the product API from `platform::ServiceEndpoints`, the device
    /// identifier from `DeviceID` and the version from the app's bundle information.
    TranscriptionService(platform::HttpTransport *session, AuthorizationHeadersProvider authorizationHeaders,
        SessionRenewal renewal = {});
    /// `session` performs the request; `productApi` is the product API's base URL.
    /// `authorizationHeaders` is read on the session's thread for each call; `renewal` keeps the
    /// session usable (see `AuthorizedSender`).
    TranscriptionService(platform::HttpTransport *session, QUrl productApi,
        AuthorizationHeadersProvider authorizationHeaders, DeviceIdProvider deviceId,
        const platform::BundleInfo &bundle, SessionRenewal renewal = {});

    /// Inactivity limit of a request (60 s unless a test shortens it).
    void setTransferTimeout(std::chrono::milliseconds timeout) { m_transferTimeout = timeout; }

    /// Posts `wav` (and `prompt` when present and not empty) and returns the transcript. Throws
    /// `TranscribeError`; cancelling `token` ends the call with a transport error. Called on the
    /// thread of the session (the main thread); building the body runs on a worker thread.
    [[nodiscard]] QCoro::Task<Response> transcribe(
        QByteArray wav, std::optional<QString> prompt, bool onboardingTest, platform::CancellationToken token = {});

    /// "Boundary-" followed by a new upper-case UUID.
    [[nodiscard]] static QString makeBoundary();
    /// The multipart form body: the "file" part holding the clip and, when `prompt` is present and
    /// not empty, the "prompt" part, then the closing delimiter.
    [[nodiscard]] static QByteArray makeBody(
        const QByteArray &wav, const std::optional<QString> &prompt, const QString &boundary);
    /// Maps a finished HTTP exchange (status and body) to the transcript or throws `TranscribeError`.
    [[nodiscard]] static Response interpretReply(int status, const QByteArray &body);

private:
    QPointer<platform::HttpTransport> m_session;
    QUrl m_url;
    AuthorizationHeadersProvider m_authorizationHeaders;
    SessionRenewal m_renewal;
    DeviceIdProvider m_deviceId;
    const platform::BundleInfo &m_bundle;
    std::chrono::milliseconds m_transferTimeout { std::chrono::seconds(60) };
};

} // namespace quorvane
