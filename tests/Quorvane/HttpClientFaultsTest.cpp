// Every HTTP client of the app and the account library against the same faulty servers: each
// must map the shared layer's failures into its own errors, never see a request sent twice, and
// never let a credential leave its origin.

#include "Quorvane/diagnostics/AnalyticsService.h"
#include "Quorvane/diagnostics/DiagnosticError.h"
#include "Quorvane/diagnostics/DiagnosticLogBuffer.h"
#include "Quorvane/diagnostics/DiagnosticTransportError.h"
#include "Quorvane/diagnostics/DiagnosticUploader.h"
#include "Quorvane/dictation/TranscriptionService.h"
#include "Quorvane/history/DictationSyncService.h"
#include "Quorvane/history/TranscriptHistory.h"
#include "TrelvoAccount/client/AuthClient.h"
#include "TrelvoAccount/telemetry/ErrorFirehoseClient.h"
#include "TrelvoAccount/telemetry/ErrorTelemetryConsent.h"
#include "TrelvoAccount/telemetry/GeoProbeClient.h"
#include "platform/fake/FakeBundleInfo.h"
#include "platform/fake/FakeTime.h"
#include "platform/fake/InMemoryDefaults.h"
#include "platform/fake/RecordingSystemLog.h"
#include "platform/linux/HttpAnalyticsClient.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RawHttpCaptureServer.h"
#include "tests/support/RecordingHttpTransport.h"
#include "tests/support/RunTask.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QMetaEnum>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>

using namespace quorvane;
using namespace quorvane::test;
using namespace std::chrono_literals;
using platform::CancellationToken;
using platform::HttpTransport;

namespace {

// The faults are listed in the same order as faultName's names and each client's expected strings.
// faultCount is their number and bounds the test's loop.
enum Fault { redirectElsewhere, dropAfterRequest, cutShortSuccess, neverAnswer, cancelMidFlight, faultCount };

// Indexes the names by fault value, so it is valid only for 0 through faultCount - 1.
const char *faultName(int fault)
{
    static const char *const names[] = { "a redirect to another origin", "a connection dropped after the request",
        "a 2xx reply cut short", "no answer", "a cancel mid-flight" };
    return names[fault];
}

/// One call of a client against the faulty server.
struct Call {
    // The faulty server's base URL, from which each client builds its request URLs.
    QUrl base;
    // Shared with the test, which reads how many requests were sent after the call returns.
    RecordingHttpTransport &transport;
    /// Cancelled once the server holds the request, in the cancel row. Clients without a way to
    /// cancel one call end it by being destroyed.
    CancellationToken cancel;
};

// One row of the matrix: a client, the body it would take for a success, and the string its run
// must return for each fault.
struct ClientCase {
    const char *name;
    /// A reply the client would take for a success, had it arrived whole.
    QByteArray successBody;
    /// Makes one call and says how it ended.
    std::function<QString(Call &)> run;
    // Indexed by Fault and compared exactly with what run returns. An empty string means the run
    // must report nothing at all.
    std::array<QString, faultCount> expected;
};

QString networkErrorName(QNetworkReply::NetworkError code)
{
    // Turns a code into its enumerator name, e.g. QNetworkReply::TimeoutError into "TimeoutError",
    // so the expectations read as names rather than numbers.
    return QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code));
}

/// Destroys `object` when `token` is cancelled, for as long as the guard lives.
template <typename T> class DestroyOnCancel
{
public:
    // The callback holds `object` by reference, so the unique_ptr must outlive the guard. Callers
    // arrange this by declaring the guard after the pointer, which destroys the guard first.
    DestroyOnCancel(CancellationToken token, std::unique_ptr<T> &object)
        : m_token(std::move(token))
        , m_id(m_token.onCancel([&object] { object.reset(); }))
    { }
    // Removing the callback stops a cancel that comes after the guard's scope from resetting a
    // pointer that no longer exists.
    ~DestroyOnCancel() { m_token.removeCallback(m_id); }
    DestroyOnCancel(const DestroyOnCancel &) = delete;
    DestroyOnCancel &operator=(const DestroyOnCancel &) = delete;

private:
    CancellationToken m_token;
    CancellationToken::CallbackId m_id;
};

class HttpClientFaultsTest : public TempDirTest
{
protected:
    // A fake clock shared by the services that the instance methods build for each call.
    platform::FakeTime time;
    platform::FakeBundleInfo bundle { { { QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.4.2") } } };
    // Collects the log entries; pushDictation reads its outcome from the "sync" category.
    LogCapture log;
    // The credentials that signed-in clients send. Because the redirect row requires that nothing
    // reaches the other origin, these headers never leave it.
    const AuthorizationHeaders signedIn { { QStringLiteral("Authorization"), QStringLiteral("Bearer tas_secret") },
        { QStringLiteral("X-Trelvo-Account-Id"), QStringLiteral("ta_abc") } };

    // Built on each use so that the lambdas capture this fixture. The short strings below name the
    // outcomes the runs report.
    [[nodiscard]] std::vector<ClientCase> clients()
    {
        const QString transport = QStringLiteral("transport");
        // This is exactly what probeRegion returns when the probe fails and no value was cached.
        const QString failed = QStringLiteral("false, nothing stored");
        const QString retried = QStringLiteral("retried later");
        const QString discarded = QStringLiteral("discarded");
        const QString pushFailed = QStringLiteral("warn Dictation push failed.");
        const QString networkUnavailable = QStringLiteral("networkUnavailable");
        // The rows need no order; every row meets every fault.
        return {
            { "identity client", R"({"ok":true,"app_data_token":"adt","expires_at":"2030-01-01T00:00:00Z"})",
                [](Call &call) { return callIdentityService(call); },
                { networkUnavailable, networkUnavailable, networkUnavailable, networkUnavailable,
                    networkUnavailable } },
            { "transcription", R"({"text":"hello"})", [this](Call &call) { return transcribe(call); },
                { transport, transport, transport, transport, transport } },
            { "dictation sync", R"({"id":"srv-1"})", [this](Call &call) { return pushDictation(call); },
                // Destroyed mid-flight, the service ends its push without a trace.
                { pushFailed, pushFailed, pushFailed, pushFailed, QString() } },
            { "diagnostic report", R"({"short_code":"QX7"})", [this](Call &call) { return uploadReport(call); },
                { QStringLiteral("InsecureRedirectError"), QStringLiteral("RemoteHostClosedError"),
                    QStringLiteral("RemoteHostClosedError"), QStringLiteral("TimeoutError"),
                    QStringLiteral("OperationCanceledError") } },
            { "region probe", R"({"eu":true})", [](Call &call) { return probeRegion(call); },
                { failed, failed, failed, failed, failed } },
            { "error reporter", "{}", [](Call &call) { return reportErrors(call); },
                { retried, retried, retried, retried, QStringLiteral("dropped") } },
            { "analytics mirror", "{}", [this](Call &call) { return mirrorEvent(call); },
                { discarded, discarded, discarded, discarded, discarded } },
            { "analytics client", "{}", [](Call &call) { return sendAnalytics(call); },
                { discarded, discarded, discarded, discarded, discarded } },
        };
    }

    static QString callIdentityService(Call &call)
    {
        // A config aimed at the faulty server; only the identity URL and the transport point at
        // the test.
        trelvo::TrelvoConfig config;
        config.identityURL = call.base;
        config.appSlug = QStringLiteral("quorvane");
        config.clientVersion = QStringLiteral("1.4.2");
        config.libVersion = QStringLiteral("0.9.2");
        // The no-op deleter stops the shared_ptr from deleting the transport, which the test owns
        // on its stack.
        config.urlSession = std::shared_ptr<HttpTransport>(&call.transport, [](HttpTransport *) {});
        trelvo::AuthClient client(config, nullptr);
        try {
            // A success would return the token from the body. Every fault row expects
            // networkUnavailable instead.
            return runTask(client.getAppDataToken(QStringLiteral("tas_secret"), call.cancel));
        } catch (const trelvo::TrelvoError &error) {
            // Any other error returns its description, so a wrong mapping shows its text in the
            // failure message.
            return error == trelvo::TrelvoError::networkUnavailable() ? QStringLiteral("networkUnavailable")
                                                                      : error.description();
        }
    }

    QString transcribe(Call &call)
    {
        TranscriptionService service(
            &call.transport, call.base, [this] { return signedIn; }, [] { return QStringLiteral("DEVICE"); }, bundle);
        try {
            // A success returns the transcript text, which is "hello" for the success body.
            return runTask(service.transcribe("RIFF", std::nullopt, false, call.cancel)).text;
        } catch (const TranscriptionService::TranscribeError &error) {
            // Every error of the transport kind collapses to "transport"; any other kind shows its
            // description.
            return error.kind() == TranscriptionService::TranscribeError::Kind::transport ? QStringLiteral("transport")
                                                                                          : error.description();
        }
    }

    QString pushDictation(Call &call)
    {
        platform::InMemoryDefaults defaults;
        // The history is stored under the temporary folder that TempDirTest provides.
        TranscriptHistory history(defaults, time, path());
        DictationSyncService::Dependencies deps;
        deps.history = &history;
        deps.authorizationHeaders = [this] { return signedIn; };
        deps.network = &call.transport;
        deps.defaults = &defaults;
        deps.clock = &time;
        deps.productApi = call.base;
        deps.track = [](const QString &, const QVariantMap &) {};
        auto service = std::make_unique<DictationSyncService>(std::move(deps));
        // In the cancel row the guard destroys the service mid-push; this is how this client gets
        // cancelled, since push takes no token.
        const DestroyOnCancel guard(call.cancel, service);
        // Counting the entries before the push tells a run that logged nothing apart from one that
        // did.
        const auto before = log.entries(QStringLiteral("sync")).size();
        runTask(service->push(QUuid::createUuid(), QStringLiteral("text"), 1.0, QStringLiteral("Desk")));
        const auto entries = log.entries(QStringLiteral("sync"));
        // No new entry gives an empty string, which is what the cancel row expects.
        if (entries.size() == before)
            return QString();
        // The level and message of the newest entry, e.g. "warn Dictation push failed.".
        return entries.last().level + QLatin1Char(' ') + entries.last().msg;
    }

    QString uploadReport(Call &call)
    {
        platform::InMemoryDefaults defaults;
        platform::RecordingSystemLog systemLog;
        // The uploader needs a log buffer because the report carries its contents.
        DiagnosticLogBuffer buffer({ &defaults, &time, &systemLog, nullptr });
        DiagnosticUploader::Dependencies deps;
        deps.network = &call.transport;
        deps.defaults = &defaults;
        deps.clock = &time;
        deps.bundle = &bundle;
        deps.logBuffer = &buffer;
        deps.identityBase = call.base;
        // The session token is the credential this uploader sends.
        deps.sessionToken = [] { return std::optional<QString>(QStringLiteral("tas_secret")); };
        auto uploader = std::make_unique<DiagnosticUploader>(std::move(deps));
        const DestroyOnCancel guard(call.cancel, uploader);
        try {
            // A success returns the short code, which is "QX7" for the success body.
            return runTask(uploader->uploadManual());
        } catch (const DiagnosticTransportError &error) {
            return networkErrorName(error.code());
        } catch (const DiagnosticError &error) {
            // Any other diagnostic error returns its message.
            return error.message();
        }
    }

    static QString probeRegion(Call &call)
    {
        platform::InMemoryDefaults defaults;
        auto probe = std::make_unique<trelvo::GeoProbeClient>(defaults);
        const DestroyOnCancel guard(call.cancel, probe);
        // The probe's result is true only for an EU answer.
        const bool eu = runTask(probe->probe(&call.transport, call.base));
        // The cache is checked as well, so a failure that still wrote a value would show up as
        // "stored".
        if (eu || trelvo::GeoProbeClient::cachedIsEU(defaults))
            return QStringLiteral("stored");
        return QStringLiteral("false, nothing stored");
    }

    static QString reportErrors(Call &call)
    {
        platform::InMemoryDefaults defaults;
        trelvo::ErrorTelemetryConsent consent(defaults);
        platform::FakeTime clock;
        auto reporter
            = std::make_unique<trelvo::ErrorFirehoseClient>(clock, clock, consent, [](double, double) { return 0.0; });
        reporter->configure(QStringLiteral("quorvane"), QStringLiteral("mac"), QStringLiteral("1.4.2"),
            QStringLiteral("6.1.0"), QStringLiteral("install-1"), call.base, &call.transport);
        const DestroyOnCancel guard(call.cancel, reporter);
        // One warning is queued so that the flush has a batch to send.
        reporter->observe(QStringLiteral("warn"), QStringLiteral("sync"), QStringLiteral("push failed"));
        // Starts the flush loop, whose timer runs on the fake clock.
        reporter->start();
        clock.advance(60s); // the flush delivers the batch
        // Stops once the transport has finished its one request, or once the cancel has destroyed
        // the reporter.
        EXPECT_TRUE(waitUntil([&] { return call.transport.finished() == 1 || !reporter; }));
        // A reporter destroyed by the cancel gives the cancel row's "dropped".
        if (!reporter)
            return QStringLiteral("dropped");
        // A failed attempt leaves its retry waiting beside the flush loop's timer.
        return clock.pendingCount() == 2 ? QStringLiteral("retried later") : QStringLiteral("delivered");
    }

    QString mirrorEvent(Call &call)
    {
        platform::InMemoryDefaults defaults;
        auto service = std::make_unique<AnalyticsService>(
            AnalyticsService::Dependencies { &defaults, &time, &bundle, nullptr, &call.transport, call.base,
                AnalyticsProject { QStringLiteral("REPLACE_ME"), QUrl(QStringLiteral("https://events.example.com")) },
                {}, QStringLiteral("Linux") });
        const DestroyOnCancel guard(call.cancel, service);
        // Signs the service in, so the mirrored event carries the session token.
        service->configureAuthContext(QStringLiteral("ta_abc"), QStringLiteral("tas_secret"));
        // Tracking sends one request through the transport, and the run waits for it to finish.
        service->track(QStringLiteral("app_relaunched"));
        EXPECT_TRUE(waitUntil([&] { return call.transport.finished() == 1; }));
        // Always "discarded": for this row only the request counts and the redirect's origin are
        // checked.
        return QStringLiteral("discarded");
    }

    static QString sendAnalytics(Call &call)
    {
        platform::FakeTime clock;
        auto client = std::make_unique<platform::HttpAnalyticsClient>(call.transport, clock, clock);
        const DestroyOnCancel guard(call.cancel, client);
        // Points the client at the faulty server with the key qv_key.
        client->setup({ QStringLiteral("qv_key"), call.base, false });
        client->capture(QStringLiteral("quorvane_dictation_started"), { { QStringLiteral("distinct_id"), "ta_abc" } });
        // The flush has the captured event sent, so the wait below has one request to see.
        client->flush();
        EXPECT_TRUE(waitUntil([&] { return call.transport.finished() == 1; }));
        // As with the mirror, the returned string is fixed and the request counts carry the check.
        return QStringLiteral("discarded");
    }
};

} // namespace

TEST_F(HttpClientFaultsTest, EveryClientMapsTheSameFaultsWithoutResendingOrLeakingCredentials)
{
    // Every client meets every fault with fresh servers, transport, token and timer, so no request
    // is counted in another row.
    for (const ClientCase &client : clients()) {
        for (int fault = 0; fault < faultCount; ++fault) {
            SCOPED_TRACE(testing::Message() << client.name << ", " << faultName(fault));
            RawHttpCaptureServer server;
            // A second server on another port is another origin. It answers with the success body,
            // so following the redirect would look like a success.
            RawHttpCaptureServer elsewhere;
            elsewhere.setReply({ 200, client.successBody });
            RecordingHttpTransport transport;
            CancellationToken cancel;
            QTimer cancelWhenHeld;

            // Each row starts from a whole 200 reply with the success body, and each fault changes
            // only its own part.
            RawHttpReply reply { 200, client.successBody };
            switch (fault) {
            case redirectElsewhere:
                // A 307 keeps the method and body, so a client that followed it would resend the
                // same request, credentials included, to the other origin.
                reply = { 307, {} };
                reply.headers = { { "Location", elsewhere.baseUrl().toString().toUtf8() + "/collect" } };
                break;
            case dropAfterRequest:
                reply.closeWithoutReply = true;
                break;
            case cutShortSuccess:
                reply.cutShort = true;
                break;
            case neverAnswer:
                reply.stall = true;
                // Keeps the stalled row short: the transport's timeout ends the call after about
                // 200 ms.
                transport.timeoutCap = 200ms;
                break;
            case cancelMidFlight:
                reply.stall = true;
                // The timer polls every 2 ms and cancels only once the server holds the request.
                // That makes the cancel land mid-flight rather than before the request is sent.
                cancelWhenHeld.setInterval(2ms);
                QObject::connect(&cancelWhenHeld, &QTimer::timeout, [&] {
                    if (server.requests().isEmpty())
                        return;
                    cancelWhenHeld.stop();
                    // Cancelling runs the DestroyOnCancel callbacks and reaches the clients that
                    // take the token.
                    cancel.cancel();
                });
                cancelWhenHeld.start();
                break;
            }
            server.setReply(reply);

            Call call { server.baseUrl(), transport, cancel };
            // run returns only when the call has ended, so this compares the final outcome.
            EXPECT_EQ(client.run(call), client.expected[fault]);
            // The server may read the request after the client gave up on it: wait, don't race.
            ASSERT_TRUE(waitUntil([&] { return !server.requests().isEmpty(); }));
            // More than one request means the same request was retried or resent.
            EXPECT_EQ(server.requests().size(), 1) << "a request reached the server more than once";
            // This must be empty even in the redirect row, where the redirect has to be refused.
            EXPECT_TRUE(elsewhere.requests().isEmpty()) << "a request followed the redirect to another origin";
            // The transport also saw exactly one request, so no resend was attempted that failed
            // to reach the server.
            EXPECT_EQ(transport.sent.size(), 1);
        }
    }
}

// Redirects within the origin keep working for a client that sends credentials: the dictation
// record's PATCH arrives at its new place with its method, body and session token. The same
// redirect to another port of the host is another origin: refused, logged, nothing sent there.
TEST_F(HttpClientFaultsTest, SyncFollowsARedirectWithinItsOriginOnly)
{
    // Two servers on different ports of one host. The same path on each is one target within the
    // origin and one outside it.
    FakeHttpServer server;
    FakeHttpServer elsewhere;
    RecordingHttpTransport transport;
    platform::InMemoryDefaults defaults;
    TranscriptHistory history(defaults, time, path());
    DictationSyncService::Dependencies deps;
    deps.history = &history;
    deps.authorizationHeaders = [this] { return signedIn; };
    deps.network = &transport;
    deps.defaults = &defaults;
    deps.clock = &time;
    deps.productApi = server.baseUrl();
    // One service serves both rows; only the redirect and the replies are reset between them.
    DictationSyncService service(std::move(deps));

    // The new path the redirect points to, on either server.
    const QString moved = QStringLiteral("/api/v2/dictations/r1");
    // `followed` is also what setFavorite must return: true only when the redirect stays within
    // the origin.
    const struct {
        QUrl target;
        bool followed;
    } rows[] = { { QUrl(server.baseUrl().toString() + moved), true },
        { QUrl(elsewhere.baseUrl().toString() + moved), false } };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.target.toString().toStdString());
        // A 308 keeps the method and body, so the PATCH must arrive as a PATCH with the same body.
        FakeReply redirect = FakeReply::json(308, {});
        redirect.headers = { { "Location", row.target.toString().toUtf8() } };
        server.reply(QStringLiteral("PATCH"), QStringLiteral("/api/quorvane/dictations/r1"), redirect);
        // Both hosts answer the moved path and forget their earlier requests, so each row counts
        // only its own.
        for (FakeHttpServer *host : { &server, &elsewhere }) {
            host->reply(QStringLiteral("PATCH"), moved, FakeReply::json(200, "{}"));
            host->clearRequests();
        }

        EXPECT_EQ(runTask(service.setFavorite(QStringLiteral("r1"), true)), row.followed);
        const auto arrived = server.requestsTo(moved);
        EXPECT_TRUE(elsewhere.requests().isEmpty());
        if (!row.followed) {
            // Nothing may reach the moved path on this server either.
            EXPECT_TRUE(arrived.isEmpty());
            // The refusal leaves this message as the last "sync" log entry.
            EXPECT_EQ(
                log.messages(QStringLiteral("sync")).last(), QStringLiteral("Dictation setFavorite failed for id r1."));
            continue;
        }
        ASSERT_EQ(arrived.size(), 1);
        EXPECT_EQ(arrived[0].method, QStringLiteral("PATCH"));
        // The body at the new path must equal the body sent to the original path.
        EXPECT_EQ(arrived[0].body, server.requestsTo(QStringLiteral("/api/quorvane/dictations/r1"))[0].body);
        // The session token travels with the request while it stays within the origin.
        EXPECT_EQ(arrived[0].header("Authorization"), QByteArray("Bearer tas_secret"));
    }
}
