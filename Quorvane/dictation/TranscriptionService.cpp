/*
 * Sends a dictation clip to the product API's transcription endpoint and turns the reply into
 * trimmed text or a thrown TranscribeError. transcribe checks the size cap and the URL's transport
 * first, then copies what it needs from the service and builds the headers, merging the
 * authorization headers in place. The multipart body is assembled on a worker thread by makeBody,
 * and AuthorizedSender sends the request. interpretReply then classifies the status code together
 * with the JSON body that ProxyResponse::decode reads. Each TranscribeError factory fills only the
 * fields of its kind and stores the UTF-8 description in m_what.
 */
#include "Quorvane/dictation/TranscriptionService.h"

#include "Quorvane/account/AuthorizedSender.h"
#include "Quorvane/diagnostics/AppServices.h"
#include "Quorvane/diagnostics/DeviceID.h"
#include "platform/BundleInfo.h"
#include "platform/HttpTransportError.h"
#include "platform/ServiceEndpoints.h"

#include <QCoro/QCoroFuture>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace quorvane {

namespace {

// A binary megabyte: 26,500,000 bytes divides to 25 (25.27 truncated), so the size in the message
// rounds down.
constexpr qint64 bytesPerMegabyte = 1024 * 1024;

// The underlying error of a success reply without a transcript.
const QString cannotParseResponse = QStringLiteral("cannotParseResponse");

// Strict UTF-8: a reply with any invalid byte reads as the empty text, never as text with
// replacement characters in it.
QString utf8OrEmpty(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    // Checked after the whole buffer is decoded, so one bad byte anywhere discards all of the
    // text.
    if (decoder.hasError())
        return {};
    return text;
}

// A key that must hold a string or null when present; false means the reply is undecodable.
bool readOptionalString(const QJsonObject &object, const QString &key, std::optional<QString> &out, QString *problem)
{
    const auto it = object.constFind(key);
    // A missing key and a JSON null both leave out untouched and count as success.
    if (it == object.constEnd() || it->isNull())
        return true;
    // A number, bool, array or object under the key fails, and problem is written only when the
    // caller passed one.
    if (!it->isString()) {
        if (problem)
            *problem = QStringLiteral("\"%1\" is not a string").arg(key);
        return false;
    }
    out = it->toString();
    return true;
}

} // namespace

// --- ProxyResponse ---------------------------------------------------------------------------------

std::optional<TranscriptionService::ProxyResponse> TranscriptionService::ProxyResponse::decode(
    const QByteArray &body, QString *problem)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // Syntax errors come back through parseError, and its message becomes the problem text.
    if (parseError.error != QJsonParseError::NoError) {
        if (problem)
            *problem = parseError.errorString();
        return std::nullopt;
    }
    // Well-formed JSON that is an array or a scalar is still rejected.
    if (!document.isObject()) {
        if (problem)
            *problem = QStringLiteral("the reply is not a JSON object");
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    ProxyResponse response;
    // Short-circuits: if "text" is malformed, "error" is never read, so problem names the first
    // bad key. A reply with neither key decodes to a response with both fields empty;
    // interpretReply decides what that means.
    if (!readOptionalString(object, QStringLiteral("text"), response.text, problem)
        || !readOptionalString(object, QStringLiteral("error"), response.error, problem))
        return std::nullopt;
    return response;
}

// --- TranscribeError -------------------------------------------------------------------------------

TranscriptionService::TranscribeError::TranscribeError(Kind kind)
    : m_kind(kind)
{ }

TranscriptionService::TranscribeError TranscriptionService::TranscribeError::payloadTooLarge(qint64 bytes)
{
    TranscribeError error(Kind::payloadTooLarge);
    error.m_bytes = bytes;
    // Set after m_bytes, because the description includes the size.
    error.m_what = error.description().toUtf8();
    return error;
}

TranscriptionService::TranscribeError TranscriptionService::TranscribeError::transport(QString underlying)
{
    TranscribeError error(Kind::transport);
    error.m_underlying = std::move(underlying);
    // The user-facing sentence leaves out the underlying text; only the error object keeps it.
    error.m_what = error.description().toUtf8();
    return error;
}

TranscriptionService::TranscribeError TranscriptionService::TranscribeError::http(int status, QString body)
{
    TranscribeError error(Kind::http);
    error.m_status = status;
    error.m_body = std::move(body);
    error.m_what = error.description().toUtf8();
    return error;
}

TranscriptionService::TranscribeError TranscriptionService::TranscribeError::decode(QString underlying)
{
    TranscribeError error(Kind::decode);
    error.m_underlying = std::move(underlying);
    error.m_what = error.description().toUtf8();
    return error;
}

TranscriptionService::TranscribeError TranscriptionService::TranscribeError::serverNotConfigured()
{
    TranscribeError error(Kind::serverNotConfigured);
    error.m_what = error.description().toUtf8();
    return error;
}

TranscriptionService::TranscribeError TranscriptionService::TranscribeError::sessionEnded()
{
    TranscribeError error(Kind::sessionEnded);
    error.m_what = error.description().toUtf8();
    return error;
}

// Only payloadTooLarge puts a field into its sentence; every other kind returns a fixed sentence.
QString TranscriptionService::TranscribeError::description() const
{
    switch (m_kind) {
    case Kind::payloadTooLarge:
        return QStringLiteral("Audio is ") + QString::number(m_bytes / bytesPerMegabyte)
            + QStringLiteral(" MB, above the 25 MB cap. Try a shorter dictation.");
    case Kind::transport:
        return QStringLiteral("Couldn't reach the transcription service. Check your connection and try again.");
    case Kind::http:
        return QStringLiteral("Something went wrong while transcribing. Please try again.");
    case Kind::decode:
        return QStringLiteral("We couldn't finish transcribing that recording. Please try again.");
    case Kind::serverNotConfigured:
        return QStringLiteral("Transcription isn't available right now. Please try again in a bit.");
    case Kind::sessionEnded:
        return QStringLiteral("Your session ended. Sign in again in Settings.");
    }
    return {};
}

// --- TranscriptionService --------------------------------------------------------------------------

TranscriptionService::TranscriptionService(
    platform::HttpTransport *session, AuthorizationHeadersProvider authorizationHeaders, SessionRenewal renewal)
    : TranscriptionService(
        session, platform::ServiceEndpoints::fromEnvironment().productApi, std::move(authorizationHeaders),
        []() { return DeviceID::current(); }, AppServices::bundle(), std::move(renewal))
{ }

// The other constructor delegates here with the environment's endpoints, the current device ID and
// the app bundle; this one takes them directly.
TranscriptionService::TranscriptionService(platform::HttpTransport *session, QUrl productApi,
    AuthorizationHeadersProvider authorizationHeaders, DeviceIdProvider deviceId, const platform::BundleInfo &bundle,
    SessionRenewal renewal)
    : m_session(session)
    , m_url(platform::joinUrl(productApi, endpointPath))
    , m_authorizationHeaders(std::move(authorizationHeaders))
    , m_renewal(std::move(renewal))
    , m_deviceId(std::move(deviceId))
    , m_bundle(bundle)
{ }

// A fresh random UUID per request, uppercased and without braces, so the delimiter differs on
// every call.
QString TranscriptionService::makeBoundary()
{
    return QStringLiteral("Boundary-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QByteArray TranscriptionService::makeBody(
    const QByteArray &wav, const std::optional<QString> &prompt, const QString &boundary)
{
    const QByteArray delimiter = "--" + boundary.toUtf8();
    // An empty prompt is treated like no prompt, and then no prompt part is written at all.
    const bool withPrompt = prompt.has_value() && !prompt->isEmpty();
    const QByteArray promptBytes = withPrompt ? prompt->toUtf8() : QByteArray();

    QByteArray body;
    // One allocation for clips of any size: the envelope is a few hundred bytes.
    body.reserve(wav.size() + promptBytes.size() + 3 * delimiter.size() + 256);
    body.append(delimiter).append("\r\n");
    body.append("Content-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n");
    body.append("Content-Type: audio/wav\r\n\r\n");
    body.append(wav);
    body.append("\r\n");
    if (withPrompt) {
        body.append(delimiter).append("\r\n");
        body.append("Content-Disposition: form-data; name=\"prompt\"\r\n\r\n");
        body.append(promptBytes);
        body.append("\r\n");
    }
    // The closing delimiter carries the trailing "--" that ends the multipart body.
    body.append(delimiter).append("--\r\n");
    return body;
}

TranscriptionService::Response TranscriptionService::interpretReply(int status, const QByteArray &body)
{
    // Any 2xx counts as success.
    const bool success = status >= 200 && status <= 299;
    QString problem;
    const std::optional<ProxyResponse> decoded = ProxyResponse::decode(body, &problem);
    // When the body is not a JSON object with well-typed fields, a 2xx becomes a decode error
    // carrying the parse problem, and any other status becomes an http error whose body is the raw
    // reply read as strict UTF-8 (empty if invalid).
    if (!decoded) {
        if (success)
            throw TranscribeError::decode(problem);
        throw TranscribeError::http(status, utf8OrEmpty(body));
    }
    // Tested in this order on purpose: a 503 that is not JSON (a proxy's error page) is an HTTP
    // error, only the service's own JSON 503 means "not configured".
    if (status == 503)
        throw TranscribeError::serverNotConfigured();
    // For a non-2xx JSON reply, the server's "error" string is used as the body, or an empty
    // string when it is absent.
    if (!success)
        throw TranscribeError::http(status, decoded->error.value_or(QString()));
    // A 2xx reply whose "text" is missing or null is a decode error with the fixed
    // cannotParseResponse reason.
    if (!decoded->text)
        throw TranscribeError::decode(cannotParseResponse);
    // Leading and trailing whitespace is trimmed from the transcript.
    return Response { decoded->text->trimmed() };
}

QCoro::Task<TranscriptionService::Response> TranscriptionService::transcribe(
    QByteArray wav, std::optional<QString> prompt, bool onboardingTest, platform::CancellationToken token)
{
    // The size cap is checked before anything else, so an oversized clip fails without touching
    // the URL or the headers.
    if (wav.size() > maxPayloadBytes)
        throw TranscribeError::payloadTooLarge(wav.size());

    // The bearer token travels with this request: never to a plain-text host outside loopback.
    // Refused here, before the session's headers are even read.
    if (!platform::isTrustedTransport(m_url))
        throw TranscribeError::transport(QStringLiteral("refusing to send credentials over an insecure connection"));

    // Everything the call needs of the service is copied before the first suspension.
    QPointer<platform::HttpTransport> session = m_session;
    // These copies, together with the QPointer to the transport, let the rest of the coroutine run
    // without reading the service's members after a suspension. If the transport object is
    // destroyed meanwhile, the QPointer reads as null.
    AuthorizationHeadersProvider authorizationHeaders = m_authorizationHeaders;
    SessionRenewal renewal = m_renewal;
    const QString boundary = makeBoundary();
    platform::HttpRequest request;
    request.method = "POST";
    request.url = m_url;
    request.timeout = m_transferTimeout;
    // Marks the request as carrying credentials for the transport layer.
    request.carriesCredentials = true;
    request.headers = {
        { "Content-Type", "multipart/form-data; boundary=" + boundary.toUtf8() },
        { "X-Device-Id", m_deviceId ? m_deviceId().toUtf8() : QByteArray() },
        { "X-Client", "Quorvane" },
        { "X-Client-Version",
            m_bundle.value(QString::fromLatin1(platform::BundleKeys::ShortVersion))
                .value_or(QStringLiteral("?"))
                .toUtf8() },
    };
    // The onboarding header is added only when the flag is set; it is never sent as "0".
    if (onboardingTest)
        request.headers.append({ QByteArray("X-Onboarding-Test"), QByteArray("1") });
    // The account session lives on the main thread, where this part of the call runs.
    const AuthorizationHeaders authorization = authorizationHeaders ? authorizationHeaders() : AuthorizationHeaders {};
    for (const auto &[name, value] : authorization) {
        // A later value for a name replaces the earlier one in its place.
        const QByteArray key = name.toUtf8();
        // Names match case-insensitively: a provider entry "x-client" overwrites the value of
        // "X-Client" in its slot, and a name not yet present is appended at the end.
        auto same = std::find_if(request.headers.begin(), request.headers.end(),
            [&](const auto &header) { return header.first.compare(key, Qt::CaseInsensitive) == 0; });
        if (same != request.headers.end())
            same->second = value.toUtf8();
        else
            request.headers.append({ key, value.toUtf8() });
    }

    // A 25 MB body is a noticeable copy; keep it off the main thread.
    request.body = co_await QtConcurrent::run(&TranscriptionService::makeBody, wav, prompt, boundary);
    wav = QByteArray(); // the body holds the clip now; drop our reference early

    // Checked after the worker-thread await, because the transport may have been destroyed while
    // the body was being built.
    if (!session)
        throw TranscribeError::transport(QStringLiteral("the network session is gone"));
    // Held as an optional so it can be assigned inside the try block and read after it.
    std::optional<AuthorizedSender::Reply> sent;
    try {
        // The request, the headers provider, the renewal callback and the cancellation token are
        // all moved into AuthorizedSender; none of them is used again here.
        sent = co_await AuthorizedSender::send(
            session, std::move(request), std::move(authorizationHeaders), std::move(renewal), std::move(token));
    } catch (const platform::HttpTransportError &error) {
        // No complete reply: no connection, time-out, cancellation, a reply cut short.
        throw TranscribeError::transport(error.message());
    }
    // A reply flagged as session-ended fails before its status or body is looked at.
    if (sent->sessionEnded)
        throw TranscribeError::sessionEnded();
    // Every other complete reply, whatever its status, is classified by interpretReply, which
    // either returns the text or throws.
    co_return interpretReply(sent->reply.response.statusCode, sent->reply.data);
}

} // namespace quorvane
