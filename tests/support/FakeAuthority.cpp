/*
 * Registers its two routes on its own FakeHttpServer and answers them from state the test sets
 * through the setters, with every read or write of that state, in handlers and setters alike,
 * taken under m_lock. authorize first checks the query without the lock, then takes it once to
 * choose between a fresh numbered code and the configured error and to record the request. Only
 * after releasing the lock does it tell the identity service about an issued code and build the
 * redirect.
 */
#include "tests/support/FakeAuthority.h"

#include "tests/support/FakeIdentityService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace quorvane::test {

FakeAuthority::FakeAuthority(FakeIdentityService *identity)
    : m_identity(identity)
{
    m_server.on(QStringLiteral("GET"), QStringLiteral("/.well-known/openid-configuration"),
        [this](const RecordedRequest &) { return discovery(); });
    m_server.on(QStringLiteral("GET"), QStringLiteral("/authorize"),
        [this](const RecordedRequest &request) { return authorize(request); });
}

QList<FakeAuthority::Authorization> FakeAuthority::authorizations() const
{
    std::lock_guard lock(m_lock);
    return m_authorizations;
}

void FakeAuthority::setRedirectError(std::optional<QString> error)
{
    std::lock_guard lock(m_lock);
    m_redirectError = std::move(error);
}

void FakeAuthority::setAdvertisedIssuer(std::optional<QString> issuer)
{
    std::lock_guard lock(m_lock);
    m_advertisedIssuer = std::move(issuer);
}

FakeReply FakeAuthority::discovery()
{
    std::lock_guard lock(m_lock);
    // The issuer falls back to the server's base address, so it and the endpoints agree unless
    // setAdvertisedIssuer overrides it; a base B gives B/authorize and B/token.
    const QString base = m_server.baseUrl().toString();
    const QJsonObject document {
        { QStringLiteral("issuer"), m_advertisedIssuer.value_or(base) },
        { QStringLiteral("authorization_endpoint"), base + QStringLiteral("/authorize") },
        { QStringLiteral("token_endpoint"), base + QStringLiteral("/token") },
        { QStringLiteral("response_types_supported"), QJsonArray { QStringLiteral("code") } },
        { QStringLiteral("code_challenge_methods_supported"), QJsonArray { QStringLiteral("S256") } },
    };
    return FakeReply::json(200, QJsonDocument(document).toJson(QJsonDocument::Compact));
}

FakeReply FakeAuthority::authorize(const RecordedRequest &request)
{
    const auto &q = request.query;
    // Each failed check answers 400 with the failing parameter's name as plain text, and nothing
    // is recorded or issued.
    const auto problem = [](const char *text) {
        FakeReply reply;
        reply.status = 400;
        reply.contentType = "text/plain";
        reply.body = text;
        return reply;
    };
    if (q.value(QStringLiteral("response_type")) != QLatin1String("code"))
        return problem("response_type");
    if (q.value(QStringLiteral("client_id")).isEmpty() || q.value(QStringLiteral("scope")).isEmpty())
        return problem("client_id or scope");
    // A redirect that fails strict parsing, or a relative one with no scheme, is refused.
    const QUrl redirect(q.value(QStringLiteral("redirect_uri")), QUrl::StrictMode);
    if (!redirect.isValid() || redirect.scheme().isEmpty())
        return problem("redirect_uri");
    // 43 is the length of 32 bytes in unpadded base64url, the size of an S256 challenge; state and
    // nonce are held to the same length.
    for (const char *name : { "state", "nonce", "code_challenge" }) {
        if (q.value(QString::fromLatin1(name)).size() != 43)
            return problem(name);
    }
    if (q.value(QStringLiteral("code_challenge_method")) != QLatin1String("S256"))
        return problem("code_challenge_method");

    Authorization authorization { q, {} };
    std::optional<QString> error;
    {
        std::lock_guard lock(m_lock);
        // The error is read under the same lock that advances the counter, so a concurrent
        // setRedirectError applies wholly to one request or the next; refused requests are still
        // recorded, with an empty code, and do not advance the count, so codes run code_1, code_2
        // without gaps.
        error = m_redirectError;
        if (!error)
            authorization.code = QStringLiteral("code_%1").arg(++m_issued);
        m_authorizations.append(authorization);
    }
    QUrlQuery answer;
    if (error)
        answer.addQueryItem(QStringLiteral("error"), *error);
    else
        answer.addQueryItem(QStringLiteral("code"), authorization.code);
    // State is echoed whether a code or an error is sent.
    answer.addQueryItem(QStringLiteral("state"), q.value(QStringLiteral("state")));
    // The identity service hears only of codes actually issued, and is called outside the lock.
    if (!error && m_identity)
        m_identity->registerAuthorizationCode(
            authorization.code, q.value(QStringLiteral("code_challenge")), q.value(QStringLiteral("redirect_uri")));

    QUrl location = redirect;
    location.setQuery(answer);
    FakeReply reply;
    reply.status = 302;
    reply.contentType = "text/plain";
    reply.headers.append({ "Location", location.toString(QUrl::FullyEncoded).toUtf8() });
    return reply;
}

} // namespace quorvane::test
