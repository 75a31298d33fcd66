/*
 * Serves a loopback HTTP/1.1 endpoint for tests. onConnection wires each accepted socket to
 * onReadable, which buffers bytes until a whole head and Content-Length body have arrived, then
 * parses them into a Request for handle. handle notes header-order, missing-header and DPoP proof
 * results on the Request and stores it. It then builds the reply from a per-path handler or from
 * defaultReply, and sends it at once, after a delay, or when release frees a held path.
 * defaultReply and exchangeReply share the session fields (currentTas, currentRefreshToken,
 * rotations) and the code table guarded by m_codesLock.
 */
#include "tests/support/FakeIdentityService.h"

#include "tests/support/DPoPProofVerifier.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace quorvane::test {

namespace {

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray errorJson(const char *code)
{
    return json({ { QStringLiteral("error"), QString::fromLatin1(code) } });
}

// Only the statuses the built-in model returns itself get their standard phrase. Any other status,
// such as defaultReply's 404 or a handler's own code, gets the generic word "Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 426:
        return "Upgrade Required";
    default:
        return "Status";
    }
}

/// The library's fixed headers, in the order it must send them.
const QList<QByteArray> kOrderedHeaders = { "content-type", "accept", "user-agent", "trelvo-lib-version",
    "trelvo-client-version", "authorization", "dpop" };

} // namespace

// Searches in arrival order without regard to case, so with a repeated header the first one wins.
// An absent header yields an empty array, which looks the same as an empty value; use hasHeader to
// tell them apart.
QByteArray FakeIdentityService::Request::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool FakeIdentityService::Request::hasHeader(const QByteArray &name) const
{
    return std::any_of(headers.begin(), headers.end(),
        [&](const auto &entry) { return entry.first.compare(name, Qt::CaseInsensitive) == 0; });
}

// The names are lower-cased so handle can look them up in kOrderedHeaders, whose entries are all
// lower case.
QList<QByteArray> FakeIdentityService::Request::headerNames() const
{
    QList<QByteArray> names;
    for (const auto &entry : headers)
        names.append(entry.first.toLower());
    return names;
}

FakeIdentityService::FakeIdentityService(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    // Port 0 lets the OS pick a free port, which baseUrl reads back through serverPort().
    m_server->listen(QHostAddress::LocalHost, 0);
    connect(m_server, &QTcpServer::newConnection, this, &FakeIdentityService::onConnection);
}

FakeIdentityService::~FakeIdentityService() = default;

QUrl FakeIdentityService::baseUrl() const
{
    // handle also uses this as the origin of the URL that DPoP proofs are checked against, unless
    // a public base URL was set.
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort()));
}

void FakeIdentityService::setHandler(const QString &path, Handler handler)
{
    // insert replaces any handler already set for the path. Paths match exactly and never include
    // the query, which onReadable strips.
    m_handlers.insert(path, std::move(handler));
}

QList<FakeIdentityService::Request> FakeIdentityService::requestsTo(const QString &path) const
{
    QList<Request> matching;
    for (const auto &request : m_requests) {
        if (request.path == path)
            matching.append(request);
    }
    return matching;
}

// expires_at is computed anew at each call as now plus 30 days, in ISO form with milliseconds.
QByteArray FakeIdentityService::tasReplyJson(
    const QString &tas, const QString &refreshToken, const QString &account, const QString &email)
{
    return json({ { QStringLiteral("ok"), true }, { QStringLiteral("tas"), tas },
        { QStringLiteral("refresh_token"), refreshToken },
        { QStringLiteral("expires_at"), QDateTime::currentDateTimeUtc().addDays(30).toString(Qt::ISODateWithMs) },
        { QStringLiteral("trelvo_account_id"), account }, { QStringLiteral("email"), email },
        { QStringLiteral("app_slug"), QStringLiteral("quorvane") } });
}

void FakeIdentityService::onConnection()
{
    // The loop drains every pending connection, since one newConnection signal can stand for
    // several. On disconnect, any partial buffer is dropped and the socket is deleted later rather
    // than at once, because it may still be in use further up the stack.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void FakeIdentityService::onReadable(QTcpSocket *socket)
{
    // The buffer is kept per socket across readyRead calls. Example: the head ends at offset 100
    // and Content-Length is 20. Nothing happens until 124 bytes are buffered; then the body is
    // bytes 104 to 123, and those 124 bytes are removed, leaving any following bytes buffered.
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    // Splitting on '\n' and then trimming each line also drops the trailing '\r' of CRLF line
    // ends.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    Request request;
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    request.method = requestLine.value(0);
    // The query is cut off so that handler, delay and hold lookups use the bare path.
    request.path = QString::fromLatin1(requestLine.value(1)).section(QLatin1Char('?'), 0, 0);
    qsizetype contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        // Skips lines without a colon and lines whose name would be empty.
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        request.headers.append({ name, value });
        if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            contentLength = value.toLongLong();
    }
    // Returns without consuming anything, so the head is parsed again once more data arrives.
    if (buffer.size() < headEnd + 4 + contentLength)
        return;
    request.body = buffer.mid(headEnd + 4, contentLength);
    buffer.remove(0, headEnd + 4 + contentLength);
    handle(socket, std::move(request));
}

void FakeIdentityService::handle(QTcpSocket *socket, Request request)
{
    // The fixed headers that are present must come in the library's order.
    qsizetype last = -1;
    const QList<QByteArray> names = request.headerNames();
    // Each fixed header that is present is compared with the previous one found. Example: arrival
    // names are [accept, content-type]. content-type sits at 1, so last becomes 1; accept sits at
    // 0, which is less than 1, so "accept out of order" is recorded. Absent headers are skipped,
    // so only the relative order of present ones counts.
    for (const QByteArray &name : kOrderedHeaders) {
        const qsizetype at = names.indexOf(name);
        if (at < 0)
            continue;
        if (at < last)
            request.headerProblems.append(QStringLiteral("%1 out of order").arg(QString::fromLatin1(name)));
        last = at;
    }
    // The first five names, content-type through trelvo-client-version, are required.
    // authorization and dpop may be absent.
    for (const QByteArray &name : kOrderedHeaders.mid(0, 5)) {
        if (!request.hasHeader(name))
            request.headerProblems.append(QStringLiteral("%1 missing").arg(QString::fromLatin1(name)));
    }

    request.hasProof = request.hasHeader("DPoP");
    if (request.hasProof) {
        std::optional<QString> token;
        const QByteArray authorization = request.header("Authorization");
        // A token is passed to the verifier only for the Bearer scheme; otherwise the verifier
        // gets nullopt. The URL it checks is the public or own base plus the path without the
        // query.
        if (authorization.startsWith("Bearer "))
            token = QString::fromUtf8(authorization.mid(7));
        const auto check = verifyDPoPProof(request.header("DPoP"), QString::fromLatin1(request.method),
            (m_publicBaseUrl.isEmpty() ? baseUrl() : m_publicBaseUrl).toString() + request.path, token);
        request.proofValid = check.valid;
        request.proofProblem = check.problem;
    }
    // The request is recorded before its reply is built, so tests can inspect it even while the
    // reply is held or delayed.
    m_requests.append(request);

    const auto handler = m_handlers.constFind(request.path);
    // A custom handler replaces defaultReply entirely for its path, so the session model is
    // neither consulted nor changed.
    Reply reply = handler != m_handlers.constEnd() ? (*handler)(request) : defaultReply(request);
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    // Connection: close, together with the disconnect in send, means each connection carries a
    // single exchange.
    head += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(reply.body.size())
        + "\r\nConnection: close\r\n";
    // Global extra headers come first, then the reply's own. Both follow the fixed headers, and
    // duplicates are not merged.
    for (const auto &[name, value] : m_extraHeaders + reply.headers)
        head += name + ": " + value + "\r\n";
    const QByteArray bytes = head + "\r\n" + reply.body;

    // The longer of the reply's own delay and the per-path delay wins.
    const int delay = std::max(reply.delayMs, m_delays.value(request.path, 0));
    // The disconnected handler may delete the socket before a delayed or held send runs. The
    // QPointer then reads null and send does nothing.
    QPointer<QTcpSocket> guard(socket);
    auto send = [guard, bytes] {
        if (!guard)
            return;
        guard->write(bytes);
        guard->disconnectFromHost();
    };
    // A hold takes precedence over any delay: release sends a held reply at once, without waiting
    // for the delay.
    if (m_held.contains(request.path))
        m_waiting.append({ request.path, send });
    else if (delay > 0)
        QTimer::singleShot(delay, this, send);
    else
        send();
}

void FakeIdentityService::release()
{
    m_held.clear();
    // Holds are cleared first, so later requests are answered directly. Waiting replies go out in
    // the order they were queued.
    const auto waiting = std::exchange(m_waiting, {});
    for (const auto &[path, send] : waiting)
        send();
}

void FakeIdentityService::release(const QString &path)
{
    m_held.remove(path);
    QList<std::function<void()>> due;
    // Replies for other paths stay queued in their order. Matching ones are collected first and
    // then sent.
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (it->first == path) {
            due.append(it->second);
            it = m_waiting.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto &send : due)
        send();
}

void FakeIdentityService::registerAuthorizationCode(
    const QString &code, const QString &codeChallenge, const QString &redirectUri)
{
    // The lock is needed because authorities may register codes from another thread. Registering
    // the same code again overwrites it and resets used.
    std::lock_guard lock(m_codesLock);
    m_codes.insert(code, IssuedCode { codeChallenge, redirectUri, false });
}

FakeIdentityService::Reply FakeIdentityService::exchangeReply(const QJsonObject &body)
{
    {
        std::lock_guard lock(m_codesLock);
        // Codes are checked only once at least one has been registered; with an empty table, any
        // body is accepted. Otherwise the code must exist and be unused, and the verifier must be
        // non-empty. The unpadded base64url SHA-256 of the verifier must equal the stored
        // challenge, and redirect_uri must match.
        if (!m_codes.isEmpty()) {
            const auto issued = m_codes.find(body.value(QStringLiteral("code")).toString());
            if (issued == m_codes.end() || issued->used)
                return { 400, errorJson("invalid_grant"), {}, 0 };
            const QByteArray verifier = body.value(QStringLiteral("code_verifier")).toString().toUtf8();
            const QString challenge
                = QString::fromLatin1(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                                          .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
            if (verifier.isEmpty() || challenge != issued->challenge
                || body.value(QStringLiteral("redirect_uri")).toString() != issued->redirectUri)
                return { 400, errorJson("invalid_grant"), {}, 0 };
            // Marking the code used makes a second exchange with it fail with 400 invalid_grant.
            issued->used = true;
        }
    }
    // The lock scope has already closed here, so the callback runs without holding m_codesLock. An
    // exchange does not rotate the session; it hands out the current tokens.
    if (onSessionIssued)
        onSessionIssued(currentTas);
    return { 200, tasReplyJson(currentTas, currentRefreshToken), {}, 0 };
}

FakeIdentityService::Reply FakeIdentityService::defaultReply(const Request &request)
{
    // Invalid or non-object JSON yields an empty object, so every field lookup then fails its
    // check.
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    if (request.path == QLatin1String("/api/app-sessions/refresh")) {
        if (body.value(QStringLiteral("refresh_token")).toString() != currentRefreshToken)
            return { 400, errorJson("invalid_grant"), {}, 0 };
        // Example: on the first good refresh, rotations becomes 1, the session becomes tas_1 and
        // rt_1, and rt_0 is refused from then on.
        ++rotations;
        currentTas = QStringLiteral("tas_%1").arg(rotations);
        currentRefreshToken = QStringLiteral("rt_%1").arg(rotations);
        if (onSessionIssued)
            onSessionIssued(currentTas);
        return { 200, tasReplyJson(currentTas, currentRefreshToken), {}, 0 };
    }
    if (request.path == QLatin1String("/api/app-data-token")) {
        // Compares exact bytes, so the scheme's case and the spacing must match.
        const bool tokenOk = request.header("Authorization") == "Bearer " + currentTas.toUtf8();
        // With requireProof false, any proof state passes; otherwise a DPoP header whose check
        // succeeded is required.
        const bool proofOk = !requireProof || (request.hasProof && request.proofValid);
        if (!tokenOk || !proofOk)
            return { 401, errorJson("invalid_token"), {}, 0 };
        return { 200,
            json({ { QStringLiteral("ok"), true },
                { QStringLiteral("app_data_token"), QStringLiteral("adt_for_") + currentTas },
                { QStringLiteral("expires_at"), QStringLiteral("2030-01-01T00:00:00Z") } }),
            {}, 0 };
    }
    if (request.path == QLatin1String("/api/sessions/revoke"))
        return { 200, json({ { QStringLiteral("ok"), true } }), {}, 0 };
    if (request.path == QLatin1String("/api/app-sessions/exchange"))
        return exchangeReply(body);
    if (request.path == QLatin1String("/api/integrations/apple/authcode")) {
        // No rotation here either: the current tas is reported and returned.
        if (onSessionIssued)
            onSessionIssued(currentTas);
        return { 200,
            json({ { QStringLiteral("ok"), true }, { QStringLiteral("tas"), currentTas },
                { QStringLiteral("is_new_user"), true } }),
            {}, 0 };
    }
    return { 404, errorJson("not_found"), {}, 0 };
}

} // namespace quorvane::test
