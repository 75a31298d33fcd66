/*
 * Drives AuthClient against a local FakeIdentityService and checks what it sends (header set and
 * order, DPoP proofs, bodies), how statuses, transport failures and cancellation map to
 * TrelvoError values and log events, and how a 401 or a near-expiry session leads to one shared
 * refresh. The fixture owns the fake service, a fake clock, a signer and the client. makeClient
 * rebuilds the client with other options. installSession then plays the account manager by
 * supplying the stored session and persisting rotations. Each coroutine call is run to completion
 * with runTask, and errorOf turns a thrown TrelvoError into a comparable value. The three
 * AuthClientRequests tests build their own client on a fake or recording transport to see what
 * reaches the transport itself.
 */
#include "TrelvoAccount/client/AuthClient.h"
#include "TrelvoAccount/client/InMemoryStorage.h"
#include "TrelvoAccount/client/KeychainStatus.h"
#include "TrelvoAccount/client/TrelvoJSON.h"
#include "platform/fake/FakeTime.h"
#include "platform/linux/CurlHttpTransport.h"
#include "tests/support/FakeHttpTransport.h"
#include "tests/support/FakeIdentityService.h"
#include "tests/support/RecordingHttpTransport.h"
#include "tests/support/RunTask.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTimeZone>
#include <QTimer>

using namespace trelvo;
using quorvane::platform::FakeTime;
using quorvane::test::FakeIdentityService;
using quorvane::test::runTask;
using quorvane::test::waitUntil;

namespace {

// One captured logger call. Tests select entries by event name through logsOf and then check the
// level and the fields.
struct LogEntry {
    TrelvoLogLevel level;
    QString event;
    TrelvoLogFields fields;
};

// Runs the task to completion and returns the TrelvoError it threw, or nullopt if it finished
// normally. The task's value is discarded. Exceptions of any other type propagate and fail the
// test.
template <typename T> std::optional<TrelvoError> errorOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const TrelvoError &error) {
        return error;
    }
    return std::nullopt;
}

// Parses a recorded request body as a JSON object. An empty or non-JSON body gives an empty
// object, so a comparison with an expected object fails instead of crashing.
QJsonObject bodyOf(const FakeIdentityService::Request &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// Per-test fixture: the fake identity service, a fake clock and a signer shared with every client
// that makeClient builds, plus recorders for logs, deprecation callbacks and persist calls.
class AuthClientTest : public ::testing::Test
{
protected:
    // Every test starts with a signer-equipped client, no injected throttle, and the fake service
    // as base URL.
    void SetUp() override { makeClient(); }

    // Replaces the client, and the old client and its hooks go with it, so installSession must be
    // called again afterwards. withSigner false passes no DPoP signer. throttle is handed over as
    // given. base overrides the identity URL, for example a base with a sub-path or a closed port.
    void makeClient(bool withSigner = true, std::shared_ptr<IdentityThrottle> throttle = nullptr,
        std::optional<QUrl> base = std::nullopt)
    {
        TrelvoConfig config;
        config.identityURL = base.value_or(service.baseUrl());
        config.appSlug = QStringLiteral("quorvane");
        config.clientVersion = QStringLiteral("1.4.0");
        config.libVersion = QStringLiteral("9.9.9");
        // A real HTTP transport, so requests travel over a socket to the fake service and the fake
        // sees the exact wire form.
        config.urlSession = std::make_shared<quorvane::platform::CurlHttpTransport>();
        // Captures this. That holds because the client that stores the logger is owned by the
        // fixture and dies with it.
        config.logger = [this](TrelvoLogLevel level, const QString &event, const TrelvoLogFields &fields) {
            logs.append({ level, event, fields });
        };
        // The client reads the fake clock, which installSession also uses to compute expiry, so
        // both agree on what now is.
        client = std::make_unique<AuthClient>(config, withSigner ? signer : nullptr, std::move(throttle), &time);
        // Each notification appends one batch, so deprecationCalls.size() counts callbacks rather
        // than notices.
        client->onDeprecationNotice
            = [this](const QList<TrelvoDeprecationNotice> &notices) { deprecationCalls.append(notices); };
    }

    /// Installs the manager's side: a stored session and a persist hook that writes only while
    /// the stored refresh token is the one used.
    void installSession(const QString &tas, std::optional<QString> refreshToken, qint64 expiresInSeconds = 30 * 86400)
    {
        // The session is rebuilt whole on each call and replaces any earlier one.
        StoredSession session;
        session.tas = tas;
        session.refreshToken = std::move(refreshToken);
        // Expiry is fake now in milliseconds plus expiresInSeconds * 1000. The default of 30 *
        // 86400 puts it 2,592,000 seconds ahead, and a negative value gives a session that has
        // already expired.
        session.expiresAt = QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(time.now().time_since_epoch()).count()
                + expiresInSeconds * 1000,
            QTimeZone::utc());
        stored = session;
        // Returns a copy of stored on each call, so the client sees whatever the persist hook last
        // wrote.
        client->currentSessionProvider = [this] { return stored; };
        // Counts every call, including ones it ignores, so persistCalls shows how often the client
        // reported a rotation.
        client->onSessionRefreshed = [this](const QString &used, const TasResponse &reply) {
            ++persistCalls;
            // Acts like a compare-and-swap: a rotation reported for a refresh token that is no
            // longer the stored one is dropped, so a late or duplicate report cannot overwrite a
            // newer session.
            if (!stored || stored->refreshToken != used)
                return;
            stored->tas = reply.tas;
            stored->refreshToken = reply.refreshToken;
            stored->expiresAt = reply.expiresAt;
        };
    }

    // Returns the captured entries for one event in the order they were logged.
    [[nodiscard]] QList<LogEntry> logsOf(const QString &event) const
    {
        QList<LogEntry> found;
        for (const auto &entry : logs) {
            if (entry.event == event)
                found.append(entry);
        }
        return found;
    }

    // The fake identity server. It records each request, checks headers and proofs, and can be
    // given per-path handlers, delays and extra reply headers.
    FakeIdentityService service;
    FakeTime time { quorvane::platform::WallClock::now() };
    // A member rather than a local so a test can swap in another signer before calling makeClient,
    // which reads it.
    std::shared_ptr<DPoPSigner> signer = std::make_shared<DPoPSigner>(std::make_shared<InMemoryStorage>());
    std::unique_ptr<AuthClient> client;
    // The account manager's copy of the session. It is empty until installSession runs and is
    // updated only by the persist hook.
    std::optional<StoredSession> stored;
    int persistCalls = 0;
    QList<LogEntry> logs;
    // One element per onDeprecationNotice call.
    QList<QList<TrelvoDeprecationNotice>> deprecationCalls;
};

} // namespace

// Checks the wire form of a token-bearing call. The User-Agent is built from a library version and
// the configured clientVersion 1.4.0, and the body is compared byte for byte, so key order and
// compact encoding are part of the contract.
TEST_F(AuthClientTest, AuthorisedRequestCarriesFixedHeadersInOrderAndAVerifiedProof)
{
    EXPECT_EQ(runTask(client->getAppDataToken(QStringLiteral("tas_0"))), QStringLiteral("adt_for_tas_0"));
    ASSERT_EQ(service.requests().size(), 1);
    const auto &request = service.requests().first();
    EXPECT_EQ(request.method, QByteArray("POST"));
    // headerProblems is the fake's list of deviations from the expected header set and order. It
    // is joined into the failure message.
    EXPECT_TRUE(request.headerProblems.isEmpty()) << request.headerProblems.join(QLatin1String(", ")).toStdString();
    // proofProblem explains why the fake rejected the DPoP proof and is only shown when proofValid
    // is false.
    EXPECT_TRUE(request.proofValid) << request.proofProblem.toStdString();
    EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(request.header("Accept"), QByteArray("application/json"));
    EXPECT_EQ(request.header("User-Agent"), QByteArray("TrelvoAccount/0.9.2 (1.4.0)"));
    EXPECT_EQ(request.header("Trelvo-Lib-Version"), QByteArray("9.9.9"));
    EXPECT_EQ(request.header("Trelvo-Client-Version"), QByteArray("1.4.0"));
    EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer tas_0"));
    EXPECT_EQ(request.body, QByteArray(R"({"app_slug":"quorvane"})"));
}

// The Apple code exchange carries no bearer token. The test expects no proof either, even though a
// signer is present.
TEST_F(AuthClientTest, UnauthenticatedRequestsCarryNoTokenOrProof)
{
    const auto reply = runTask(client->exchangeAppleAuthCode(QStringLiteral("code1"), std::nullopt, std::nullopt));
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.isNewUser, true);
    const auto &request = service.requests().first();
    EXPECT_TRUE(request.headerProblems.isEmpty());
    EXPECT_FALSE(request.hasHeader("Authorization"));
    EXPECT_FALSE(request.hasHeader("DPoP"));
    // With both optional arguments nullopt, only two keys are sent: absent values are left out
    // rather than sent as null.
    EXPECT_EQ(bodyOf(request), (QJsonObject { { "app_slug", "quorvane" }, { "authorization_code", "code1" } }));

    (void)runTask(client->exchangeAppleAuthCode(QStringLiteral("c"), QStringLiteral("idt"), QStringLiteral("inst")));
    // Passing both optional values adds two keys, giving four in all.
    EXPECT_EQ(bodyOf(service.requests().last()).size(), 4);

    // Without a signer the token goes out without a proof.
    makeClient(false);
    service.requireProof = false;
    (void)runTask(client->getAppDataToken(QStringLiteral("tas_0")));
    EXPECT_EQ(service.requests().last().header("Authorization"), QByteArray("Bearer tas_0"));
    EXPECT_FALSE(service.requests().last().hasHeader("DPoP"));
}

// A token bound to this device must not go out as a bare bearer token when no proof can be made.
TEST_F(AuthClientTest, AFailingSignerFailsTheRequestInsteadOfSendingItWithoutProof)
{
    // A signer whose every proof attempt throws dpopUnavailable with reason sign_failed.
    class FailingSigner : public DPoPSigner
    {
    public:
        FailingSigner()
            : DPoPSigner(std::make_shared<InMemoryStorage>())
        { }
        QString generateProof(const QUrl &, const QString &, const std::optional<QString> &) const override
        {
            throw TrelvoError::dpopUnavailable(QStringLiteral("sign_failed"));
        }
    };
    // Must be set before makeClient, which hands the fixture's signer to the new client.
    signer = std::make_shared<FailingSigner>();
    makeClient();
    EXPECT_EQ(errorOf(client->getAppDataToken(QStringLiteral("tas_0"))),
        TrelvoError::dpopUnavailable(QStringLiteral("sign_failed")));
    // The proof failure happens before anything is sent. It neither uses a throttle admission nor
    // counts as a consecutive failure.
    EXPECT_TRUE(service.requests().isEmpty());
    EXPECT_EQ(client->throttle().admissionsInWindow(), 0u);
    EXPECT_EQ(client->throttle().consecutiveFailures(), 0);
    // The reason from the thrown error is logged once under dpop_proof_failed.
    const auto entries = logsOf(QStringLiteral("dpop_proof_failed"));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].fields.value(QStringLiteral("reason")), QStringLiteral("sign_failed"));

    // Requests without a token need no proof and still go out.
    EXPECT_TRUE(runTask(client->exchangeAppleAuthCode(QStringLiteral("c"), std::nullopt, std::nullopt)).ok);
}

// With base .../tenant/v1/, the token request still goes to /api/app-data-token. Endpoint paths
// replace the base path instead of being appended to it, and the proof still matches the URL
// actually used.
TEST_F(AuthClientTest, PathsReplaceTheBasePathAndBadPathsSendNothing)
{
    makeClient(true, nullptr, QUrl(service.baseUrl().toString() + QStringLiteral("/tenant/v1/")));
    (void)runTask(client->getAppDataToken(QStringLiteral("tas_0")));
    EXPECT_EQ(service.requests().last().path, QStringLiteral("/api/app-data-token"));
    EXPECT_TRUE(service.requests().last().proofValid) << service.requests().last().proofProblem.toStdString();

    // An unterminated IPv6 host makes the URL invalid. The client reports malformedResponse("url")
    // and sends nothing, so the request count stays at 1.
    EXPECT_EQ(errorOf(client->performWithAuthRecovery(
                  QStringLiteral("http://[::1"), "POST", std::nullopt, std::nullopt, true)),
        TrelvoError::malformedResponse(QStringLiteral("url")));
    EXPECT_EQ(service.requests().size(), 1);
}

TEST_F(AuthClientTest, StatusesMapToErrorsWithTheirLogEvents)
{
    // Each row gives a status, a body, the error expected, the single log event expected and the
    // code expected in the log fields. nullopt means the log has no code field.
    const struct {
        int status;
        QByteArray body;
        TrelvoError expected;
        const char *event;
        std::optional<QString> code;
    } cases[] = {
        { 401, R"({"error":"invalid_token"})", TrelvoError::sessionExpired(), "request_auth_failed",
            QStringLiteral("invalid_token") },
        { 403, R"({"error":"forbidden"})", TrelvoError::serverError(403, QStringLiteral("forbidden")),
            "request_server_failed", QStringLiteral("forbidden") },
        { 500, R"({"error":""})", TrelvoError::serverError(500, QString()), "request_server_failed", std::nullopt },
        { 502, "<html>bad gateway</html>", TrelvoError::serverError(502), "request_server_failed", std::nullopt },
        { 404, "", TrelvoError::serverError(404), "request_server_failed", std::nullopt },
        { 200, R"({"ok":true})", TrelvoError::malformedResponse(QStringLiteral("AppDataTokenResponse")),
            "request_decode_failed", std::nullopt },
    };
    for (const auto &c : cases) {
        // Cleared per case so each case's log entry is counted on its own.
        logs.clear();
        // Captures c by reference. That is sound because errorOf finishes the call before the loop
        // moves on to the next row.
        service.setHandler(QStringLiteral("/api/app-data-token"), [&c](const auto &) {
            return FakeIdentityService::Reply { c.status, c.body, {}, 0 };
        });
        EXPECT_EQ(errorOf(client->getAppDataToken(QStringLiteral("tas_0"))), c.expected) << c.status;
        const auto entries = logsOf(QString::fromLatin1(c.event));
        ASSERT_EQ(entries.size(), 1) << c.event;
        EXPECT_EQ(entries[0].fields.value(QStringLiteral("endpoint")), QStringLiteral("/api/app-data-token"));
        // Failed statuses log status and code. A decode failure instead logs the field, meaning
        // the response type that failed to decode.
        if (c.status != 200) {
            EXPECT_EQ(entries[0].fields.value(QStringLiteral("status")), QString::number(c.status));
            EXPECT_EQ(entries[0].fields.contains(QStringLiteral("code")), c.code.has_value()) << c.status;
            if (c.code) {
                EXPECT_EQ(entries[0].fields.value(QStringLiteral("code")), *c.code);
            }
        } else {
            EXPECT_EQ(entries[0].fields.value(QStringLiteral("field")), QStringLiteral("AppDataTokenResponse"));
        }
    }
}

// Revocation accepts ok:false: the ok key has to be present, but its value is not checked. An
// empty object is rejected as malformedResponse("EmptyResponse"). The revoke request itself has an
// empty body but still carries a valid proof.
TEST_F(AuthClientTest, RevocationNeedsOnlyOk)
{
    service.setHandler(QStringLiteral("/api/sessions/revoke"), [](const auto &) {
        return FakeIdentityService::Reply { 200, R"({"ok":false})", {}, 0 };
    });
    EXPECT_FALSE(errorOf(client->revokeSession(QStringLiteral("tas_0"))).has_value());
    EXPECT_TRUE(service.requests().last().proofValid);
    EXPECT_TRUE(service.requests().last().body.isEmpty());
    service.setHandler(QStringLiteral("/api/sessions/revoke"), [](const auto &) {
        return FakeIdentityService::Reply { 200, "{}", {}, 0 };
    });
    EXPECT_EQ(errorOf(client->revokeSession(QStringLiteral("tas_0"))),
        TrelvoError::malformedResponse(QStringLiteral("EmptyResponse")));
}

// Binding and then closing a local listener yields a port that refuses connections, so the refresh
// fails in the transport and is logged once at warning level.
TEST_F(AuthClientTest, TransportFailureAndCancellationAreNetworkUnavailable)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const QUrl closed(QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort()));
    probe.close();
    makeClient(true, nullptr, closed);
    EXPECT_EQ(errorOf(client->refresh(QStringLiteral("rt_0"))), TrelvoError::networkUnavailable());
    const auto entries = logsOf(QStringLiteral("request_transport_failed"));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].level, TrelvoLogLevel::warning);
    EXPECT_EQ(entries[0].fields.value(QStringLiteral("endpoint")), QStringLiteral("/api/app-sessions/refresh"));
    EXPECT_EQ(entries[0].fields.value(QStringLiteral("class")), QStringLiteral("transport"));
    EXPECT_EQ(entries[0].fields.value(QStringLiteral("error_domain")), QStringLiteral("QNetworkReply"));
    EXPECT_TRUE(entries[0].fields.contains(QStringLiteral("url_error")));

    // A token cancelled before the call makes each of the three entry points fail with
    // networkUnavailable, the same error as a transport failure.
    makeClient();
    CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_EQ(errorOf(client->getAppDataToken(QStringLiteral("tas_0"), cancelled)), TrelvoError::networkUnavailable());
    EXPECT_EQ(errorOf(client->refresh(QStringLiteral("rt_0"), cancelled)), TrelvoError::networkUnavailable());
    EXPECT_EQ(errorOf(client->revokeSession(QStringLiteral("tas_0"), cancelled)), TrelvoError::networkUnavailable());

    // Cancelled while the reply is on its way.
    service.setDelay(QStringLiteral("/api/app-data-token"), 300);
    CancellationToken midway;
    // The lambda cancels a copy of midway. The call still sees it, so copies of a
    // CancellationToken share their state.
    QTimer::singleShot(30, [midway]() mutable { midway.cancel(); });
    EXPECT_EQ(errorOf(client->getAppDataToken(QStringLiteral("tas_0"), midway)), TrelvoError::networkUnavailable());
}

// A plain refresh sends no Authorization header. It posts app_slug, refresh_token and
// client_version and decodes the rotated pair tas_1/rt_1.
TEST_F(AuthClientTest, RefreshSendsItsBodyAndDecodesTheSession)
{
    const TasResponse reply = runTask(client->refresh(QStringLiteral("rt_0")));
    EXPECT_EQ(reply.tas, QStringLiteral("tas_1"));
    EXPECT_EQ(reply.refreshToken, QStringLiteral("rt_1"));
    const auto &request = service.requests().last();
    EXPECT_FALSE(request.hasHeader("Authorization"));
    EXPECT_EQ(bodyOf(request),
        (QJsonObject { { "app_slug", "quorvane" }, { "refresh_token", "rt_0" }, { "client_version", "1.4.0" } }));
    // The fake has already rotated rt_0, so sending it again is refused with 400 invalid_grant.
    EXPECT_EQ(errorOf(client->refresh(QStringLiteral("rt_0"))),
        TrelvoError::serverError(400, QStringLiteral("invalid_grant")));
}

TEST_F(AuthClientTest, DeprecationHeaderRaisesUpgradeAndKill)
{
    // The extra headers stay on all later replies until replaced. A client-scoped notice with
    // min-version turns even a successful call into requiresUpgrade and fires the callback once.
    service.setExtraReplyHeaders({ { "Trelvo-Deprecation", "client; min-version=2.0; reason=old" } });
    EXPECT_EQ(
        errorOf(client->getAppDataToken(QStringLiteral("tas_0"))), TrelvoError::requiresUpgrade(QStringLiteral("2.0")));
    ASSERT_EQ(deprecationCalls.size(), 1);
    EXPECT_EQ(deprecationCalls[0].first().minVersion, QStringLiteral("2.0"));

    // An endpoint-scoped notice together with status 426 becomes clientKilled carrying the
    // replacement URL.
    service.setExtraReplyHeaders({ { "Trelvo-Deprecation", "endpoint; replacement=https://id.example/v2" } });
    service.setHandler(QStringLiteral("/api/sessions/revoke"), [](const auto &) {
        return FakeIdentityService::Reply { 426, "{}", {}, 0 };
    });
    EXPECT_EQ(errorOf(client->revokeSession(QStringLiteral("tas_0"))),
        TrelvoError::clientKilled(QUrl(QStringLiteral("https://id.example/v2"))));
}

// A refresh the service accepted has consumed the old token; a demand for a newer version on
// that same reply must not lose the new session.
TEST_F(AuthClientTest, UpgradeDemandOnASuccessfulRefreshKeepsTheRotatedSession)
{
    // installSession is needed so the persist hook is in place when the rotated pair arrives with
    // the upgrade demand.
    installSession(QStringLiteral("tas_0"), QStringLiteral("rt_0"));
    service.setExtraReplyHeaders({ { "Trelvo-Deprecation", "client; min-version=2.0" } });
    EXPECT_EQ(errorOf(client->refreshSerialized(QStringLiteral("rt_0"))),
        TrelvoError::requiresUpgrade(QStringLiteral("2.0")));
    // The hook ran once and stored now holds rt_1, even though the caller got an error.
    EXPECT_EQ(persistCalls, 1);
    EXPECT_EQ(stored->refreshToken, QStringLiteral("rt_1"));
    // The used token is never sent again.
    EXPECT_EQ(runTask(client->refreshSerialized(QStringLiteral("rt_0"))).tas, QStringLiteral("tas_1"));
    // The second refreshSerialized with rt_0 is answered with the rotated session without a new
    // network refresh, so only one refresh request exists.
    EXPECT_EQ(service.requestsTo(QStringLiteral("/api/app-sessions/refresh")).size(), 1);
}

// With a limit of one request per minute, the second call is refused locally as a 429 with
// client_throttled, and the fake sees only the first request.
TEST_F(AuthClientTest, ThrottleRefusalsMapToClientThrottled)
{
    IdentityThrottleOptions options;
    options.maxRequestsPerMinute = 1;
    makeClient(true, std::make_shared<IdentityThrottle>(options, TrelvoLogger {}));
    (void)runTask(client->getAppDataToken(QStringLiteral("tas_0")));
    EXPECT_EQ(errorOf(client->getAppDataToken(QStringLiteral("tas_0"))),
        TrelvoError::serverError(429, QStringLiteral("client_throttled")));
    EXPECT_EQ(service.requests().size(), 1);
}

// ---- refresh and recovery ----

TEST_F(AuthClientTest, A401RefreshesOnceAndResendsWithTheNewTokenAndProof)
{
    // The fake rejects tas_stale with 401. Recovery refreshes with rt_0, persists tas_1/rt_1 and
    // resends, giving three requests in all.
    installSession(QStringLiteral("tas_stale"), QStringLiteral("rt_0"));
    EXPECT_EQ(runTask(client->getAppDataToken(QStringLiteral("tas_stale"))), QStringLiteral("adt_for_tas_1"));
    const auto &requests = service.requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0].path, QStringLiteral("/api/app-data-token"));
    EXPECT_EQ(requests[1].path, QStringLiteral("/api/app-sessions/refresh"));
    EXPECT_EQ(requests[2].header("Authorization"), QByteArray("Bearer tas_1"));
    EXPECT_TRUE(requests[2].proofValid) << requests[2].proofProblem.toStdString();
    // The resend carries a newly generated proof rather than reusing the first request's DPoP
    // header.
    EXPECT_NE(requests[0].header("DPoP"), requests[2].header("DPoP"));
    EXPECT_EQ(persistCalls, 1);
    EXPECT_EQ(stored->tas, QStringLiteral("tas_1"));

    // A second 401 after the resend goes back to the caller: no second refresh.
    service.setHandler(QStringLiteral("/api/app-data-token"), [](const auto &) {
        return FakeIdentityService::Reply { 401, "{}", {}, 0 };
    });
    EXPECT_EQ(errorOf(client->getAppDataToken(QStringLiteral("tas_1"))), TrelvoError::sessionExpired());
    // Totals across both calls: each call made one refresh and two token sends, giving 2 refreshes
    // and 4 token requests.
    EXPECT_EQ(service.requestsTo(QStringLiteral("/api/app-sessions/refresh")).size(), 2);
    EXPECT_EQ(service.requestsTo(QStringLiteral("/api/app-data-token")).size(), 4);
}

TEST_F(AuthClientTest, NoRecoveryWithoutProviderRefreshTokenOrSessionToken)
{
    // Every token request is rejected from here on, whatever the credentials.
    service.setHandler(QStringLiteral("/api/app-data-token"), [](const auto &) {
        return FakeIdentityService::Reply { 401, "{}", {}, 0 };
    });
    // No session provider is installed yet, so there is nothing to refresh with.
    EXPECT_EQ(errorOf(client->getAppDataToken(QStringLiteral("tas_0"))), TrelvoError::sessionExpired());
    // A session without a refresh token also ends in sessionExpired without a refresh.
    installSession(QStringLiteral("tas_0"), std::nullopt);
    EXPECT_EQ(errorOf(client->getAppDataToken(QStringLiteral("tas_0"))), TrelvoError::sessionExpired());

    // 60 seconds left and a refresh token are present, but a 401 from the tokenless Apple exchange
    // triggers no refresh. The tokenless call does not start a proactive refresh either, so no
    // refresh request exists.
    installSession(QStringLiteral("tas_0"), QStringLiteral("rt_0"), 60);
    service.setHandler(QStringLiteral("/api/integrations/apple/authcode"), [](const auto &) {
        return FakeIdentityService::Reply { 401, "{}", {}, 0 };
    });
    EXPECT_EQ(errorOf(client->exchangeAppleAuthCode(QStringLiteral("c"), std::nullopt, std::nullopt)),
        TrelvoError::sessionExpired());
    EXPECT_TRUE(service.requestsTo(QStringLiteral("/api/app-sessions/refresh")).isEmpty());
}

TEST_F(AuthClientTest, ProactiveRefreshWindowIsStrict)
{
    // Remaining lifetimes one below 172800 seconds, exactly 172800, and already expired. A refresh
    // happens only when remaining < 172800, so the boundary value itself does not refresh.
    for (const qint64 remaining : { qint64(172799), qint64(172800), qint64(-5) }) {
        // Resets the fake's current pair because the previous iteration's refresh rotated it, and
        // installSession below relies on rt_0 being valid.
        service.currentTas = QStringLiteral("tas_0");
        service.currentRefreshToken = QStringLiteral("rt_0");
        makeClient();
        installSession(QStringLiteral("tas_0"), QStringLiteral("rt_0"), remaining);
        const int before = service.requestsTo(QStringLiteral("/api/app-sessions/refresh")).size();
        const QString token = runTask(client->getAppDataToken(QStringLiteral("tas_0")));
        const int refreshes = service.requestsTo(QStringLiteral("/api/app-sessions/refresh")).size() - before;
        EXPECT_EQ(refreshes, remaining < 172800 ? 1 : 0) << remaining;
        // currentTas is read after the call, so it is tas_0 where no refresh happened and the
        // rotated token where one did.
        EXPECT_EQ(token, QStringLiteral("adt_for_") + service.currentTas) << remaining;
    }
}

TEST_F(AuthClientTest, AFailedRefreshLeavesTheTokenUsable)
{
    // tas_stale is rejected with 401, so each call below goes through a refresh.
    installSession(QStringLiteral("tas_stale"), QStringLiteral("rt_0"));
    int refreshes = 0;
    service.setHandler(QStringLiteral("/api/app-sessions/refresh"), [&](const auto &) {
        ++refreshes;
        return FakeIdentityService::Reply { 503, R"({"error":"down"})", {}, 0 };
    });
    // A refresh that fails with 503 surfaces as sessionExpired, and stored is left as it was.
    EXPECT_EQ(errorOf(client->getAppDataToken(QStringLiteral("tas_stale"))), TrelvoError::sessionExpired());
    // The handler also sets currentTas so the fake's token endpoint accepts tas_ok on the resend.
    service.setHandler(QStringLiteral("/api/app-sessions/refresh"), [&](const FakeIdentityService::Request &) {
        ++refreshes;
        service.currentTas = QStringLiteral("tas_ok");
        return FakeIdentityService::Reply { 200,
            FakeIdentityService::tasReplyJson(QStringLiteral("tas_ok"), QStringLiteral("rt_ok")), {}, 0 };
    });
    EXPECT_EQ(runTask(client->getAppDataToken(QStringLiteral("tas_stale"))), QStringLiteral("adt_for_tas_ok"));
    EXPECT_EQ(refreshes, 2);
    const auto refreshRequests = service.requestsTo(QStringLiteral("/api/app-sessions/refresh"));
    // The second refresh still sends rt_0, so the failed attempt did not replace or discard the
    // stored refresh token.
    EXPECT_EQ(bodyOf(refreshRequests.last()).value("refresh_token").toString(), QStringLiteral("rt_0"));
}

TEST_F(AuthClientTest, ConcurrentUnauthorisedCallersShareOneRefresh)
{
    // The refresh is delayed 200 ms so both callers get their 401 while it is still outstanding.
    installSession(QStringLiteral("tas_stale"), QStringLiteral("rt_0"));
    service.setDelay(QStringLiteral("/api/app-sessions/refresh"), 200);
    int persistedBeforeResume = -1;
    // A captureless lambda taking pointers: coroutine parameters are copied into the coroutine
    // frame, while captures would live in the lambda object, which could be gone before the
    // coroutine resumes.
    auto first = [](AuthClient *c, int *persisted, int *calls) -> QCoro::Task<QString> {
        QString token = co_await c->getAppDataToken(QStringLiteral("tas_stale"));
        // Records the persist count seen by whichever caller resumes first.
        if (*persisted < 0)
            *persisted = *calls;
        co_return token;
    };
    auto a = first(client.get(), &persistedBeforeResume, &persistCalls);
    auto b = first(client.get(), &persistedBeforeResume, &persistCalls);
    EXPECT_EQ(runTask(std::move(a)), QStringLiteral("adt_for_tas_1"));
    EXPECT_EQ(runTask(std::move(b)), QStringLiteral("adt_for_tas_1"));
    EXPECT_EQ(service.requestsTo(QStringLiteral("/api/app-sessions/refresh")).size(), 1);
    EXPECT_EQ(persistCalls, 1);
    // Persisting happens before the shared refresh releases its waiters.
    EXPECT_EQ(persistedBeforeResume, 1); // the hook ran before either caller resumed
    // The first two token requests are the rejected stale ones. Any later ones must use the
    // refreshed token.
    for (const auto &request : service.requestsTo(QStringLiteral("/api/app-data-token")).mid(2))
        EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer tas_1"));
}

// Four requests sent with a session token that has since expired all get 401, some while the
// refresh runs and some after it finished: one refresh serves them all. A 401 handled after the
// refresh sees the newer stored token and resends with it instead of spending the new refresh token.
TEST_F(AuthClientTest, FourConcurrent401sCauseExactlyOneRefresh)
{
    // Zero delay finishes the refresh before some of the rejections arrive. A 300 ms delay keeps
    // it running while others arrive.
    for (const int refreshDelayMs : { 0, 300 }) {
        SCOPED_TRACE(refreshDelayMs);
        makeClient();
        // Uses the fake's current refresh token because the first iteration rotated it, and a
        // stale one would be refused.
        installSession(QStringLiteral("tas_stale"), service.currentRefreshToken);
        service.setDelay(QStringLiteral("/api/app-sessions/refresh"), refreshDelayMs);
        int rejected = 0;
        // Captures rejected and service by reference. Both outlive the handler's use, which ends
        // when the callers finish within this iteration.
        service.setHandler(QStringLiteral("/api/app-data-token"), [&](const FakeIdentityService::Request &request) {
            if (request.header("Authorization") == "Bearer " + service.currentTas.toUtf8())
                return FakeIdentityService::Reply { 200,
                    R"({"ok":true,"app_data_token":"adt_for_)" + service.currentTas.toUtf8()
                        + R"(","expires_at":"2030-01-01T00:00:00Z"})",
                    {}, 0 };
            // The rejections come back spread out over the refresh and after it.
            return FakeIdentityService::Reply { 401, R"({"error":"invalid_token"})", {}, 100 * rejected++ };
        });
        const auto refreshesBefore = service.requestsTo(QStringLiteral("/api/app-sessions/refresh")).size();

        // All four calls are created before any is awaited, so their first requests overlap.
        std::vector<QCoro::Task<QString>> callers;
        for (int i = 0; i < 4; ++i)
            callers.push_back(client->getAppDataToken(QStringLiteral("tas_stale")));
        QStringList tokens;
        for (auto &caller : callers)
            tokens.append(runTask(std::move(caller)));
        EXPECT_EQ(tokens, QStringList(4, QStringLiteral("adt_for_") + service.currentTas));

        EXPECT_EQ(service.requestsTo(QStringLiteral("/api/app-sessions/refresh")).size() - refreshesBefore, 1);
        // Exactly one rejection per caller: no caller was rejected a second time after the
        // refresh.
        EXPECT_EQ(rejected, 4);
        EXPECT_EQ(stored->tas, service.currentTas);
    }
}

TEST_F(AuthClientTest, ACancelledWaiterLeavesTheSharedRefreshIntact)
{
    // The 300 ms refresh delay leaves time to join and then cancel while the refresh is in flight.
    installSession(QStringLiteral("tas_stale"), QStringLiteral("rt_0"));
    service.setDelay(QStringLiteral("/api/app-sessions/refresh"), 300);
    CancellationToken leaving;
    auto a = client->getAppDataToken(QStringLiteral("tas_stale"), leaving);
    auto b = client->getAppDataToken(QStringLiteral("tas_stale"));
    // Cancels only once the shared refresh is known to be on the wire.
    ASSERT_TRUE(waitUntil([&] { return service.requestsTo(QStringLiteral("/api/app-sessions/refresh")).size() == 1; }));
    // The account manager waiting on the same refresh gives up too.
    CancellationToken managerLeaving;
    // The manager's serialized refresh joins the refresh already running rather than sending rt_0
    // again.
    auto m = client->refreshSerialized(QStringLiteral("rt_0"), managerLeaving);
    leaving.cancel();
    managerLeaving.cancel();
    // The callers gave up: their session is not known to be expired, so it must not read as such.
    EXPECT_EQ(errorOf(std::move(a)), TrelvoError::networkUnavailable());
    EXPECT_EQ(errorOf(std::move(m)), TrelvoError::networkUnavailable());
    // The uncancelled caller still gets the refreshed token. The single refresh ran to completion
    // and was persisted once.
    EXPECT_EQ(runTask(std::move(b)), QStringLiteral("adt_for_tas_1"));
    EXPECT_EQ(service.requestsTo(QStringLiteral("/api/app-sessions/refresh")).size(), 1);
    EXPECT_EQ(persistCalls, 1);
}

TEST_F(AuthClientTest, AnUnsavedRotationIsReportedAndStillUsedThisRun)
{
    installSession(QStringLiteral("tas_stale"), QStringLiteral("rt_0"));
    // Persisting fails as if the keychain were locked. The hook throws before writing, so stored
    // keeps rt_0.
    client->onSessionRefreshed
        = [](const QString &, const TasResponse &) { throw TrelvoError::keychainFailure(KeychainStatus::locked); };
    EXPECT_EQ(runTask(client->getAppDataToken(QStringLiteral("tas_stale"))), QStringLiteral("adt_for_tas_1"));
    // The client keeps the rotated session in memory, flags it as unpersisted and logs
    // session_persist_failed at error level.
    EXPECT_TRUE(client->hasUnpersistedSession());
    const auto entries = logsOf(QStringLiteral("session_persist_failed"));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].level, TrelvoLogLevel::error);
    // The stale stored token is answered from memory instead of being sent again.
    EXPECT_EQ(runTask(client->refreshSerialized(QStringLiteral("rt_0"))).tas, QStringLiteral("tas_1"));
    EXPECT_EQ(service.requestsTo(QStringLiteral("/api/app-sessions/refresh")).size(), 1);
}

// With the in-process transport: the exact header list the client hands over, and a failing
// proactive refresh that is dropped in favour of the caller's token.
TEST(AuthClientRequests, ProactiveRefreshFailureFallsBackToTheCallersToken)
{
    auto transport = std::make_shared<quorvane::test::FakeHttpTransport>();
    // Every refresh fails with 500, and every other path returns a fixed token adt.
    transport->setHandler([](const HttpRequest &request) {
        if (request.url.path() == AuthClient::Paths::refresh)
            return quorvane::test::FakeHttpTransport::reply(500, R"({"error":"boom"})", request.url);
        return quorvane::test::FakeHttpTransport::reply(
            200, R"({"ok":true,"app_data_token":"adt","expires_at":"2030-01-01T00:00:00Z"})", request.url);
    });
    TrelvoConfig config;
    config.identityURL = QUrl(QStringLiteral("https://id.example"));
    config.appSlug = QStringLiteral("quorvane");
    config.clientVersion = QStringLiteral("2.0");
    config.libVersion = QStringLiteral("0.9.2");
    config.urlSession = transport;
    // Declared before the client, which keeps &time, so the clock outlives it.
    FakeTime time { quorvane::platform::WallClock::now() };
    AuthClient client(config, std::make_shared<DPoPSigner>(std::make_shared<InMemoryStorage>()), nullptr, &time);
    // Builds a fresh session on each call, expiring 3600 seconds from fake now, which is inside
    // the proactive window, so a refresh is tried first.
    client.currentSessionProvider = [&time] {
        StoredSession session;
        session.tas = QStringLiteral("tas_0");
        session.refreshToken = QStringLiteral("rt_0");
        session.expiresAt = QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(time.now().time_since_epoch()).count() + 3600'000,
            QTimeZone::utc());
        return std::optional<StoredSession>(session);
    };

    // The failed proactive refresh is dropped and the caller's tas_0 is used, so the call still
    // returns adt.
    EXPECT_EQ(runTask(client.getAppDataToken(QStringLiteral("tas_0"))), QStringLiteral("adt"));
    const auto &requests = transport->requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].url.path(), AuthClient::Paths::refresh);
    // The refresh request is given a 60-second timeout.
    EXPECT_EQ(requests[0].timeout, std::chrono::seconds(60));
    // Header names in the order the client added them. The list is exact, so adding or reordering
    // a header breaks the test.
    QList<QByteArray> names;
    for (const auto &header : requests[1].headers)
        names.append(header.first);
    EXPECT_EQ(names,
        (QList<QByteArray> { "Content-Type", "Accept", "User-Agent", "Trelvo-Lib-Version", "Trelvo-Client-Version",
            "Authorization", "DPoP" }));
    EXPECT_EQ(requests[1].header("Authorization"), QByteArray("Bearer tas_0"));
}

// The secrets in request bodies (the exchange's code and verifier, refresh tokens, the Apple codes)
// are kept to https like bearer tokens: over plain http to another host nothing is sent.
TEST(AuthClientRequests, NoSecretGoesInClearTextToARemoteIdentityService)
{
    // One transport is shared across both base URLs and all operations, so each check counts
    // requests relative to before.
    auto transport = std::make_shared<quorvane::test::FakeHttpTransport>();
    for (const char *base : { "http://id.example", "https://id.example" }) {
        SCOPED_TRACE(base);
        const bool clearText = QByteArray(base).startsWith("http:");
        TrelvoConfig config;
        config.identityURL = QUrl(QString::fromLatin1(base));
        config.appSlug = QStringLiteral("quorvane");
        config.clientVersion = QStringLiteral("2.0");
        config.libVersion = QStringLiteral("0.9.2");
        config.urlSession = transport;
        // No signer, throttle or clock is passed, so the bearer-token calls go out without a
        // proof.
        AuthClient client(config, nullptr);

        // The code exchange body is built and encoded the way the account manager does it, then
        // sent through performWithAuthRecovery.
        AuthClient::ExchangeBody exchange;
        exchange.appSlug = config.appSlug;
        exchange.code = QStringLiteral("code_1");
        exchange.codeVerifier = QStringLiteral("verifier_1");
        const struct {
            const char *name;
            // Each entry makes a new task when called, so errorOf starts and finishes one
            // operation at a time.
            std::function<QCoro::Task<void>()> call;
        } operations[] = {
            // Sent the way the account manager sends its code exchange.
            { "exchange",
                [&]() -> QCoro::Task<void> {
                    (void)co_await client.performWithAuthRecovery(
                        AuthClient::Paths::exchange, "POST", TrelvoJSON::encode(exchange), std::nullopt, true);
                } },
            { "refresh", [&]() -> QCoro::Task<void> { (void)co_await client.refresh(QStringLiteral("rt_1")); } },
            { "apple code",
                [&]() -> QCoro::Task<void> {
                    (void)co_await client.exchangeAppleAuthCode(
                        QStringLiteral("apple_code"), QStringLiteral("id_token"), std::nullopt);
                } },
            { "revoke", [&]() -> QCoro::Task<void> { co_await client.revokeSession(QStringLiteral("tas_1")); } },
            { "app-data token",
                [&]() -> QCoro::Task<void> { (void)co_await client.getAppDataToken(QStringLiteral("tas_1")); } },
        };
        for (const auto &operation : operations) {
            SCOPED_TRACE(operation.name);
            const qsizetype before = transport->requests().size();
            const auto error = errorOf(operation.call());
            // Over plain http to a non-local host, every operation fails with networkUnavailable
            // before reaching the transport.
            if (clearText) {
                EXPECT_EQ(error, TrelvoError::networkUnavailable());
                EXPECT_EQ(transport->requests().size(), before);
            } else {
                ASSERT_EQ(transport->requests().size(), before + 1);
                // Over https each operation sends exactly one request, and the transport reports
                // that it carries credentials.
                EXPECT_TRUE(transport->requests().last().hasCredentials());
            }
        }
    }
}

TEST(AuthClientRequests, AClientOwnedBySharedPointerLivesUntilItsDetachedRefreshEnds)
{
    FakeTime time { quorvane::platform::WallClock::now() };
    FakeIdentityService service;
    // The fake holds refresh requests unanswered until release() is called.
    service.hold(QStringLiteral("/api/app-sessions/refresh"));
    auto network = std::make_shared<quorvane::test::RecordingHttpTransport>();
    TrelvoConfig config;
    config.identityURL = service.baseUrl();
    config.appSlug = QStringLiteral("quorvane");
    config.clientVersion = QStringLiteral("1.4.0");
    config.libVersion = QStringLiteral("9.9.9");
    config.urlSession = network;
    // The client is owned by a shared_ptr, so a refresh it starts can keep it alive after its
    // owner lets go.
    auto client = std::make_shared<AuthClient>(config, nullptr, nullptr, &time);

    // The only caller gives up and its owner lets go of the client while the refresh is out.
    CancellationToken leaving;
    auto waiting = client->refreshSerialized(QStringLiteral("rt_0"), leaving);
    // Cancels only after the fake reports the refresh as held, so the request is outstanding when
    // the caller leaves.
    ASSERT_TRUE(waitUntil([&] { return service.heldCount() == 1; }));
    leaving.cancel();
    EXPECT_EQ(errorOf(std::move(waiting)), TrelvoError::networkUnavailable());
    const std::weak_ptr<AuthClient> weak = client;
    client.reset();
    // The detached refresh still holds a reference, so dropping the last outside pointer does not
    // destroy the client.
    EXPECT_FALSE(weak.expired()) << "the refresh still runs on it";

    service.release();
    // Once the held reply is released and the transport reports one finished request, the refresh
    // ends and releases the client.
    ASSERT_TRUE(waitUntil([&] { return network->finished() == 1 && weak.expired(); }));
}
