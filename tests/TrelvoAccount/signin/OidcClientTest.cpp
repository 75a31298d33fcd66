/*
 * Checks the OIDC sign-in pieces: which redirect addresses match and which parameters are read
 * from them, how a user agent session resolves a redirect, and what an authorization request puts
 * in its URL. It also covers how discovery documents are checked and fetched, and how OAuthDriver
 * logs and maps discovery failures and names provider hints. Shared fixtures are the redirect
 * address, a request builder with a fixed authority and fixed scopes, and a Completed record of
 * the session callback.
 */
#include "TrelvoAccount/signin/OidcClient.h"
#include "TrelvoAccount/signin/OAuthDriver.h"
#include "TrelvoAccount/signin/OidcRedirect.h"
#include "platform/fake/FakeTime.h"
#include "platform/fake/RecordingUrlOpener.h"
#include "platform/linux/CurlHttpTransport.h"
#include "tests/support/FakeAuthority.h"
#include "tests/support/RunTask.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QUrlQuery>

using namespace trelvo;
using quorvane::test::FakeAuthority;
using quorvane::test::FakeReply;
using quorvane::test::runTask;
using Hint = OAuthDriver::ProviderHint;

namespace {

// Every request and every redirect check here uses this address.
const QUrl redirect(QStringLiteral("quorvane://auth/callback"));

// extra is passed as the library's additional parameters, while the authority, the client id and
// the two scopes stay fixed.
OidcAuthorizationRequest request(const QMap<QString, QString> &extra = {})
{
    return OidcAuthorizationRequest::make(OidcServiceConfiguration { QUrl(QStringLiteral("https://auth.example")),
                                              QUrl(QStringLiteral("https://auth.example/authorize")) },
        QStringLiteral("quorvane"), { QStringLiteral("openid"), QStringLiteral("trelvo.account") }, redirect, extra);
}

// Filled by the session's completion callback; calls shows how often the callback ran.
struct Completed {
    int calls = 0;
    std::optional<OidcAuthorizationResponse> response;
    std::optional<OidcError> error;
};

} // namespace

TEST(OidcRedirect, MatchesOnlyTheRedirectAddress)
{
    // Scheme and host compare without case, and a fragment or a dot segment is ignored. A trailing
    // slash, a path in another case, userinfo, a port, another scheme, a relative address and an
    // empty one all fail to match.
    const struct {
        const char *url;
        bool matches;
    } cases[] = {
        { "quorvane://auth/callback?code=a&state=b", true },
        { "QUORVANE://auth/callback?code=a", true }, // scheme case ignored
        { "quorvane://AUTH/callback", true }, // hosts compare without case
        { "quorvane://auth/callback#fragment", true },
        { "quorvane://auth/./callback", true },
        { "quorvane://auth/callback/", false },
        { "quorvane://auth/Callback", false },
        { "quorvane://auth-callback?code=a", false },
        { "quorvane://signed-in", false },
        { "quorvane://user@auth/callback", false },
        { "quorvane://auth:8080/callback", false },
        { "https://auth/callback", false },
        { "callback?code=a", false },
        { "", false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(OidcRedirect::matches(QUrl(QString::fromLatin1(c.url)), redirect), c.matches) << c.url;
}

TEST(OidcRedirect, TakesOnlyCodeStateAndError)
{
    using P = OidcRedirect::Parameters;
    // Only code, state and error are read, and other parameters, error_description included, are
    // dropped. An empty code reads as absent, values are percent-decoded (a%2Bb%26c gives a+b&c),
    // and a repeated state drops the state and sets the last member. Another address or a string
    // that is not a URL yields nothing.
    const struct {
        const char *url;
        std::optional<P> expected;
    } cases[] = {
        { "quorvane://auth/callback?code=c1&state=s1&extra=x&error_description=Call%20us",
            P { QStringLiteral("c1"), QStringLiteral("s1"), {}, false } },
        { "quorvane://auth/callback?error=access_denied&state=s1",
            P { {}, QStringLiteral("s1"), QStringLiteral("access_denied"), false } },
        { "quorvane://auth/callback?code=&state=s1", P { {}, QStringLiteral("s1"), {}, false } },
        { "quorvane://auth/callback?code=a%2Bb%26c&state=s",
            P { QStringLiteral("a+b&c"), QStringLiteral("s"), {}, false } },
        { "quorvane://auth/callback?state=s1&state=s2&code=c", P { QStringLiteral("c"), {}, {}, true } },
        { "quorvane://auth/callback", P {} },
        { "quorvane://elsewhere/callback?code=c", std::nullopt },
        { "not a url at all \xff", std::nullopt },
    };
    for (const auto &c : cases)
        EXPECT_EQ(OidcRedirect::read(QByteArray(c.url), redirect), c.expected) << c.url;
    // displayableErrorCode keeps a plain code, and turns both free text and a 65-character value
    // into unknown_error.
    EXPECT_EQ(OidcRedirect::displayableErrorCode(QStringLiteral("access_denied")), QStringLiteral("access_denied"));
    EXPECT_EQ(OidcRedirect::displayableErrorCode(QStringLiteral("Call 555 now")), QStringLiteral("unknown_error"));
    EXPECT_EQ(OidcRedirect::displayableErrorCode(QString(65, QLatin1Char('a'))), QStringLiteral("unknown_error"));
}

TEST(OidcUserAgentSession, ResumeTable)
{
    // One request serves every case, so its state is the one each redirect must carry.
    const OidcAuthorizationRequest r = request();
    const QString state = r.state;
    // A redirect to another address is refused and leaves the session open; every other case is
    // accepted and finishes the session once. A missing or forged state wins over an error in the
    // redirect, so an error without this state reads as stateMismatch. Only with the right state
    // does it become oauthAuthorizationError, shown with the code reduced to unknown_error. A
    // missing code still completes with a response, and a repeated code is malformedRedirect.
    const struct {
        const char *name;
        QString url;
        bool accepted;
        std::optional<QString> code;
        std::optional<int> errorCode;
        QString errorText;
    } cases[] = {
        { "another address", QStringLiteral("quorvane://other?code=c&state=") + state, false, {}, {}, {} },
        { "code and state", QStringLiteral("quorvane://auth/callback?code=c1&state=") + state, true,
            QStringLiteral("c1"), {}, {} },
        { "no code", QStringLiteral("quorvane://auth/callback?state=") + state, true, std::nullopt, {}, {} },
        { "another state", QStringLiteral("quorvane://auth/callback?code=c1&state=forged"), true, {},
            OidcError::stateMismatch, QStringLiteral("The sign-in response does not belong to this sign-in.") },
        { "no state", QStringLiteral("quorvane://auth/callback?code=c1"), true, {}, OidcError::stateMismatch, {} },
        { "forged error", QStringLiteral("quorvane://auth/callback?error=Call%20555"), true, {},
            OidcError::stateMismatch, {} },
        { "authority's error", QStringLiteral("quorvane://auth/callback?error=Call%20555&state=") + state, true, {},
            OidcError::oauthAuthorizationError, QStringLiteral("The sign-in was refused (unknown_error).") },
        { "two codes", QStringLiteral("quorvane://auth/callback?code=a&code=b&state=") + state, true, {},
            OidcError::malformedRedirect, {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Completed completed;
        OidcUserAgentSession session(r, [&](const auto &response, const auto &error) {
            ++completed.calls;
            completed.response = response;
            completed.error = error;
        });
        EXPECT_EQ(session.resume(QUrl(c.url)), c.accepted);
        EXPECT_EQ(session.isFinished(), c.accepted);
        EXPECT_EQ(completed.calls, c.accepted ? 1 : 0);
        if (!c.accepted)
            continue;
        if (c.errorCode) {
            ASSERT_TRUE(completed.error);
            EXPECT_EQ(completed.error->code(), *c.errorCode);
            // An empty errorText leaves the description unchecked.
            if (!c.errorText.isEmpty()) {
                EXPECT_EQ(completed.error->description(), c.errorText);
            }
        } else {
            ASSERT_TRUE(completed.response);
            EXPECT_EQ(completed.response->authorizationCode, c.code);
            EXPECT_EQ(completed.response->state, state);
        }
        EXPECT_FALSE(session.resume(QUrl(c.url))); // completes once
        // Cancelling a session that has already finished does not call the callback again.
        session.cancel();
        EXPECT_EQ(completed.calls, 1);
    }
}

TEST(OidcAuthorizationRequest, CarriesPkceStateNonceAndTheLibrarysParametersPerHint)
{
    // Each hint adds its provider name, and only google also adds prompt=select_account.
    const struct {
        std::optional<Hint> hint;
        std::optional<QString> provider;
        std::optional<QString> prompt;
    } cases[] = {
        { std::nullopt, {}, {} },
        { Hint::apple, QStringLiteral("apple"), {} },
        { Hint::email, QStringLiteral("email"), {} },
        { Hint::google, QStringLiteral("google"), QStringLiteral("select_account") },
    };
    TrelvoConfig config;
    config.appSlug = QStringLiteral("quorvane");
    // A version with a plus and a space checks that values survive encoding and decoding.
    config.clientVersion = QStringLiteral("1.4.0+build 7");
    config.libVersion = QStringLiteral("9.9.9");
    for (const auto &c : cases) {
        const auto r = request(OAuthDriver::authorizationAdditionalParameters(config, c.hint));
        const QUrl url = r.authorizationURL();
        const QUrlQuery query(url);
        const auto value = [&](const char *name) -> std::optional<QString> {
            const QString key = QString::fromLatin1(name);
            if (!query.hasQueryItem(key))
                return std::nullopt;
            return query.queryItemValue(key, QUrl::FullyDecoded);
        };
        EXPECT_EQ(url.adjusted(QUrl::RemoveQuery), QUrl(QStringLiteral("https://auth.example/authorize")));
        EXPECT_EQ(value("response_type"), QStringLiteral("code"));
        EXPECT_EQ(value("client_id"), QStringLiteral("quorvane"));
        EXPECT_EQ(value("redirect_uri"), QStringLiteral("quorvane://auth/callback"));
        EXPECT_EQ(value("scope"), QStringLiteral("openid trelvo.account"));
        // The space in scope is sent as %20, not as +.
        EXPECT_TRUE(url.query(QUrl::FullyEncoded).contains(QStringLiteral("scope=openid%20trelvo.account")));
        EXPECT_EQ(value("code_challenge_method"), QStringLiteral("S256"));
        // state, nonce and code_challenge are 43 characters each, the same length as the unpadded
        // base64url SHA-256 challenge.
        for (const char *name : { "state", "nonce", "code_challenge" })
            EXPECT_EQ(value(name)->size(), 43) << name;
        EXPECT_EQ(r.codeVerifier.size(), 43);
        // S256: the challenge is the unpadded base64url SHA-256 of the verifier's UTF-8 bytes.
        EXPECT_EQ(value("code_challenge"),
            QString::fromLatin1(QCryptographicHash::hash(r.codeVerifier.toUtf8(), QCryptographicHash::Sha256)
                                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
        EXPECT_NE(value("state"), value("nonce"));
        EXPECT_EQ(value("trelvo_app_slug"), QStringLiteral("quorvane"));
        EXPECT_EQ(value("trelvo_client_version"), QStringLiteral("1.4.0+build 7"));
        EXPECT_EQ(value("trelvo_lib_version"), QStringLiteral("9.9.9"));
        EXPECT_EQ(value("provider"), c.provider);
        EXPECT_EQ(value("prompt"), c.prompt);
        // Eleven items are sent in every case: response_type, client_id, redirect_uri, scope,
        // state, nonce, code_challenge, code_challenge_method and the three trelvo_ items.
        // provider and prompt add one each, so google gives 13.
        EXPECT_EQ(query.queryItems().size(), 11 + (c.provider ? 1 : 0) + (c.prompt ? 1 : 0));
    }
    // Each request draws a new state: two made in turn differ.
    EXPECT_NE(request().state, request().state);
    // A library parameter never overrides a standard one.
    const auto r = request({ { QStringLiteral("state"), QStringLiteral("mine") } });
    EXPECT_EQ(QUrlQuery(r.authorizationURL()).allQueryItemValues(QStringLiteral("state")), QStringList { r.state });
}

TEST(OidcDiscovery, ChecksTheDocument)
{
    // The well-known path is appended after the issuer's path, and a trailing slash on the issuer
    // is not doubled.
    EXPECT_EQ(OidcServiceConfiguration::discoveryUrl(QUrl(QStringLiteral("https://a.example/tenant"))),
        QUrl(QStringLiteral("https://a.example/tenant/.well-known/openid-configuration")));
    EXPECT_EQ(OidcServiceConfiguration::discoveryUrl(QUrl(QStringLiteral("https://a.example/"))),
        QUrl(QStringLiteral("https://a.example/.well-known/openid-configuration")));

    const QUrl issuer(QStringLiteral("https://a.example"));
    // The issuer must be present and match, a trailing slash aside. The authorization endpoint
    // must be present and https; plain http is accepted here only for the loopback address
    // 127.0.0.1. file and javascript endpoints, a JSON array and empty input are invalid.
    const struct {
        const char *document;
        std::optional<int> errorCode;
    } cases[] = {
        { R"({"issuer":"https://a.example","authorization_endpoint":"https://a.example/authorize"})", std::nullopt },
        { R"({"issuer":"https://a.example/","authorization_endpoint":"https://a.example/authorize"})", std::nullopt },
        { R"({"issuer":"https://evil.example","authorization_endpoint":"https://a.example/authorize"})",
            OidcError::issuerMismatch },
        { R"({"authorization_endpoint":"https://a.example/authorize"})", OidcError::issuerMismatch },
        { R"({"issuer":"https://a.example"})", OidcError::invalidDiscoveryDocument },
        { R"({"issuer":"https://a.example","authorization_endpoint":"http://a.example/authorize"})",
            OidcError::invalidDiscoveryDocument },
        { R"({"issuer":"https://a.example","authorization_endpoint":"file:///etc/passwd"})",
            OidcError::invalidDiscoveryDocument },
        { R"x({"issuer":"https://a.example","authorization_endpoint":"javascript:alert(1)"})x",
            OidcError::invalidDiscoveryDocument },
        { R"({"issuer":"https://a.example","authorization_endpoint":"http://127.0.0.1:9/authorize"})", std::nullopt },
        { "[1]", OidcError::invalidDiscoveryDocument },
        { "", OidcError::invalidDiscoveryDocument },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.document);
        try {
            const auto configuration = OidcServiceConfiguration::fromDiscoveryDocument(QByteArray(c.document), issuer);
            // A document that parses must be a case expected to succeed, and must carry a valid
            // endpoint.
            EXPECT_FALSE(c.errorCode);
            EXPECT_TRUE(configuration.authorizationEndpoint.isValid());
        } catch (const OidcError &error) {
            EXPECT_EQ(std::optional<int>(error.code()), c.errorCode);
        }
    }
}

TEST(OidcDiscovery, FetchesFromTheAuthority)
{
    // The fake authority serves its own discovery document, whose endpoint is the issuer followed
    // by /authorize.
    FakeAuthority authority;
    quorvane::platform::RecordingUrlOpener opener;
    OidcClient client(std::make_shared<quorvane::platform::CurlHttpTransport>(), &opener);

    const auto configuration = runTask(client.discover(authority.issuer(), {}));
    ASSERT_TRUE(configuration);
    EXPECT_EQ(configuration->authorizationEndpoint, QUrl(authority.issuer().toString() + QStringLiteral("/authorize")));

    // A 404 reply maps to serverError.
    authority.server().reply(
        QStringLiteral("GET"), QStringLiteral("/.well-known/openid-configuration"), FakeReply::json(404, "{}"));
    try {
        (void)runTask(client.discover(authority.issuer(), {}));
        FAIL() << "no error";
    } catch (const OidcError &error) {
        EXPECT_EQ(error.code(), OidcError::serverError);
    }

    // A document over the size limit is refused as it arrives.
    authority.server().reply(QStringLiteral("GET"), QStringLiteral("/.well-known/openid-configuration"),
        FakeReply::json(200, QByteArray(OidcClient::maxDocumentSize + 1, ' ')));
    // maxDocumentSize + 1 spaces, one byte over the limit, give invalidDiscoveryDocument.
    try {
        (void)runTask(client.discover(authority.issuer(), {}));
        FAIL() << "no error";
    } catch (const OidcError &error) {
        EXPECT_EQ(error.code(), OidcError::invalidDiscoveryDocument);
    }
}

namespace {

/// A client whose discovery delivers neither a configuration nor an error.
class SilentClient : public OidcClient
{
public:
    using OidcClient::OidcClient;
    // Discovery ends with neither a configuration nor a thrown error, the case OAuthDriver reports
    // as discovery_empty.
    QCoro::Task<std::optional<OidcServiceConfiguration>> discover(QUrl, CancellationToken) override
    {
        co_return std::nullopt;
    }
};

} // namespace

TEST(OAuthDriver, DiscoveryFailuresAreLoggedAndMapped)
{
    quorvane::platform::FakeTime time;
    quorvane::platform::RecordingUrlOpener opener;
    QList<std::pair<QString, TrelvoLogFields>> logs;
    TrelvoConfig config;
    config.authorityURL = QUrl(QStringLiteral("http://127.0.0.1:1"));
    config.logger = [&](TrelvoLogLevel level, const QString &event, const TrelvoLogFields &fields) {
        // Every log line in this test must be a warning.
        EXPECT_EQ(level, TrelvoLogLevel::warning);
        logs.append({ event, fields });
    };

    // A null transport is enough, since discovery is overridden and sends nothing.
    OAuthDriver silent(config, std::make_shared<SilentClient>(nullptr, &opener), time);
    try {
        (void)runTask(silent.authorizeViaSystemBrowser(Hint::google));
        FAIL() << "no error";
    } catch (const TrelvoError &error) {
        // The empty outcome maps to authorizationFailed with discovery_empty and to one warning
        // with class transport.
        EXPECT_EQ(error, TrelvoError::authorizationFailed(QStringLiteral("discovery_empty")));
    }
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(logs.first(),
        std::make_pair(QStringLiteral("oauth_discovery_failed"),
            TrelvoLogFields { { QStringLiteral("class"), QStringLiteral("transport") } }));

    logs.clear();
    // Port 1 on the loopback address has no listener, so discovery fails in transport. The failure
    // is logged with its error domain and code, and reaches the caller as a plain message.
    OAuthDriver unreachable(
        config, std::make_shared<OidcClient>(std::make_shared<quorvane::platform::CurlHttpTransport>(), &opener), time);
    try {
        (void)runTask(unreachable.authorizeViaSystemBrowser(std::nullopt));
        FAIL() << "no error";
    } catch (const TrelvoError &error) {
        EXPECT_EQ(error, TrelvoError::authorizationFailed(QStringLiteral("The authority could not be reached.")));
    }
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(logs.first().second,
        (TrelvoLogFields { { QStringLiteral("class"), QStringLiteral("transport") },
            { QStringLiteral("error_domain"), OidcError::generalDomain },
            { QStringLiteral("error_code"), QStringLiteral("-5") } }));
    // No browser is opened when discovery fails.
    EXPECT_TRUE(opener.opened().isEmpty());
}

TEST(OAuthDriver, ProviderHintRawValues)
{
    // rawValue and providerHint round-trip each hint.
    for (const Hint hint : { Hint::apple, Hint::google, Hint::email })
        EXPECT_EQ(OAuthDriver::providerHint(OAuthDriver::rawValue(hint)), hint);
    // Names compare with case, so Apple is refused, and so is an empty name.
    EXPECT_FALSE(OAuthDriver::providerHint(QStringLiteral("Apple")));
    EXPECT_FALSE(OAuthDriver::providerHint(QString()));
}
