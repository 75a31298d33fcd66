/*
 * Tests the diagnostic report uploader from the fixture's log buffer and disk log through to the
 * bytes that reach a local HTTP server. A manual report builds metadata and a stored zip of merged
 * log rows, frames them as multipart form data, and posts them with the session's bearer token,
 * returning the service's short code or throwing a typed error. Automatic reports pass a chain of
 * gates first: switched on, signed in, outside the reason's one-hour throttle, then a health
 * probe. Only then do they post, and only accepted posts are recorded in the throttle map. The
 * pure helpers (truncation, row merging, multipart framing) are checked on their own at the end.
 */
#include "DiagnosticsFixture.h"
#include "ZipReader.h"

#include "Quorvane/diagnostics/DiagnosticError.h"
#include "Quorvane/diagnostics/DiagnosticTransportError.h"
#include "Quorvane/diagnostics/DiagnosticUploader.h"
#include "Quorvane/diagnostics/MinimalZipBuilder.h"
#include "platform/fake/FakeBundleInfo.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/RawHttpCaptureServer.h"
#include "tests/support/RecordingHttpTransport.h"
#include "tests/support/RunTask.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

using namespace quorvane;
using namespace std::chrono_literals;
using quorvane::test::FakeHttpServer;
using quorvane::test::FakeReply;
using quorvane::test::RawHttpCaptureServer;
using quorvane::test::RawHttpReply;
using quorvane::test::RecordedRequest;
using quorvane::test::runTask;
using quorvane::test::waitUntil;
using Kind = DiagnosticError::Kind;

namespace {

/// Keeps a copy of every request exactly as it is handed to the network.
using CapturingNetwork = quorvane::test::RecordingHttpTransport;

// makeUuid is pinned to this UUID, so the multipart boundary the uploader derives from it is the
// fixed kBoundary text below and bodies can be compared byte for byte.
const QUuid kBoundaryUuid(QStringLiteral("{3f2504e0-4f89-11d3-9a0c-0305e82c3301}"));
const QByteArray kBoundary = "Boundary-3F2504E0-4F89-11D3-9A0C-0305E82C3301";

/// The metadata part of a report body as it was handed to the network.
QJsonObject metadataOf(const QByteArray &body)
{
    // The metadata part comes first, so its JSON runs from the first blank line (+4 skips the CRLF
    // pair) up to the next boundary delimiter.
    const qsizetype start = body.indexOf("\r\n\r\n") + 4;
    const qsizetype end = body.indexOf("\r\n--" + kBoundary, start);
    return QJsonDocument::fromJson(body.mid(start, end - start)).object();
}

// Builds an info entry in the "test" category with no error info, at a time stamp given as text so
// that merge order can be set exactly.
DiagnosticLogEntry entry(const char *ts, const char *msg)
{
    return DiagnosticLogEntry { QString::fromUtf8(ts), QStringLiteral("info"), QStringLiteral("test"),
        QString::fromUtf8(msg), std::nullopt, std::nullopt };
}

} // namespace

class DiagnosticUploaderTest : public quorvane::test::DiagnosticsTest
{
protected:
    // Every test starts with a bundle whose versions read "1.4.2 (build 57)", a healthy health
    // probe and a POST that answers 201 with a code.
    void SetUp() override
    {
        DiagnosticsTest::SetUp();
        bundle.set(QString::fromLatin1(platform::BundleKeys::ShortVersion), QStringLiteral("1.4.2"));
        bundle.set(QString::fromLatin1(platform::BundleKeys::BuildVersion), QStringLiteral("57"));
        server.reply(QStringLiteral("HEAD"), QStringLiteral("/health"), FakeReply::json(200, {}));
        server.reply(
            QStringLiteral("POST"), QStringLiteral("/diagnostics"), FakeReply::json(201, R"({"short_code":"QX7-42"})"));
        makeUploader();
    }
    // The uploader holds raw pointers to the base fixture's buffer, clock and defaults, so it is
    // destroyed before the base tears them down.
    void TearDown() override
    {
        uploader.reset();
        DiagnosticsTest::TearDown();
    }

    // Rebuilds the uploader; a test passes adjust to swap one dependency, most often the base URL
    // for a raw capture server or a time-out.
    void makeUploader(std::function<void(DiagnosticUploader::Dependencies &)> adjust = {})
    {
        DiagnosticUploader::Dependencies deps;
        deps.network = &network;
        deps.defaults = &defaults;
        deps.clock = &time;
        deps.bundle = &bundle;
        deps.logBuffer = buffer.get();
        deps.identityBase = server.baseUrl();
        // These lambdas read the fixture fields on each call, so a test can change token, mic or
        // historyCount after the uploader exists.
        deps.sessionToken = [this] { return token; };
        deps.micPermission = [this] { return mic; };
        deps.historyCount = [this] { return historyCount; };
        deps.osVersion = [] { return QStringLiteral("Version 14.5 (Build 23F79)"); };
        deps.makeUuid = [] { return kBoundaryUuid; };
        if (adjust)
            adjust(deps);
        uploader = std::make_unique<DiagnosticUploader>(std::move(deps));
    }

    /// Runs a manual report that must fail and returns its error.
    DiagnosticError manualFailure()
    {
        // If the upload returns a code, the test is failed and the fallback kind below is returned
        // so that callers still get a value to compare.
        try {
            const QString code = runTask(uploader->uploadManual());
            ADD_FAILURE() << "expected a failure, got the code " << code.toStdString();
        } catch (const DiagnosticError &error) {
            return error;
        }
        return DiagnosticError(Kind::unavailable);
    }

    // Only what the fake server received at /diagnostics; network.sent also holds health probes
    // and keeps the exact outgoing requests.
    [[nodiscard]] QList<RecordedRequest> posts() const { return server.requestsTo(QStringLiteral("/diagnostics")); }

    FakeHttpServer server;
    CapturingNetwork network;
    platform::FakeBundleInfo bundle;
    std::optional<QString> token = QStringLiteral("tas_session_token");
    QString mic = QStringLiteral("granted");
    std::optional<qint64> historyCount = 7;
    std::unique_ptr<DiagnosticUploader> uploader;
};

TEST_F(DiagnosticUploaderTest, ManualReportSendsTheExactRequestAndReturnsTheCode)
{
    // An older entry only on disk, then three entries that are in the ring and on disk.
    diskLog->write(entry("2025-03-01T09:00:00.000Z", "from an earlier run"));
    // The 1 ms advances give the three ring entries distinct time stamps, which the merge uses to
    // find their copies on disk.
    buffer->add(QStringLiteral("info"), QStringLiteral("capture"), QStringLiteral("start: engine running"));
    time.advance(1ms);
    buffer->add(QStringLiteral("warn"), QStringLiteral("dictation"), QStringLiteral("transcribe: HTTP 502"),
        ErrorInfo { QStringLiteral("TranscribeError"), QStringLiteral("The server failed.") });
    time.advance(1ms);
    buffer->add(QStringLiteral("error"), QStringLiteral("sync"), QStringLiteral("push: timed out"));

    RawHttpCaptureServer wire;
    wire.setReply(RawHttpReply { 201, R"({"short_code":"QX7-42"})" });
    // The raw capture server records the request as it arrived on the socket, so the wire bytes
    // can be checked against what the transport was handed.
    makeUploader([&](auto &deps) { deps.identityBase = wire.baseUrl(); });

    const QString code = runTask(uploader->uploadManual());
    EXPECT_EQ(code, QStringLiteral("QX7-42"));
    // The in-flight flag is cleared once the report finishes, successful or not.
    EXPECT_FALSE(uploader->isInFlight());

    // The request handed to the network.
    ASSERT_EQ(network.sent.size(), 1);
    // One request only: a manual report sends no health probe before posting.
    const auto &sent = network.sent.first();
    EXPECT_EQ(sent.method, QByteArray("POST"));
    EXPECT_EQ(sent.url, wire.baseUrl().toString() + QStringLiteral("/diagnostics"));
    // No requestTimeout is set here, so 30 s is the uploader's default.
    EXPECT_EQ(sent.timeout, 30'000ms);
    EXPECT_EQ(sent.header("Authorization"), QByteArray("Bearer tas_session_token"));
    EXPECT_EQ(sent.header("Content-Type"), "multipart/form-data; boundary=" + kBoundary);

    // Keys appear in alphabetical order, and absent values are written as explicit nulls rather
    // than left out.
    const QByteArray metadata
        = R"J({"client_kind":"quorvane-mac","client_role":null,"client_version":"1.4.2 (build 57)","codec":null,)J"
          R"J("extra":{"mic_permission_state":"granted","recent_dictation_count":7},"kind":"manual",)J"
          R"J("os_version":"Version 14.5 (Build 23F79)","session_id":null,"terminate_reason":null})J";
    // The metadata part comes before the blob part; the zip's file name carries the capture time
    // in whole seconds.
    const QByteArray head = "--" + kBoundary + "\r\n"
        + "Content-Disposition: form-data; name=\"metadata\"\r\n"
          "Content-Type: text/plain; charset=utf-8\r\n\r\n"
        + metadata + "\r\n--" + kBoundary + "\r\n"
        + "Content-Disposition: form-data; name=\"blob\"; filename=\"quorvane-mac-1740824430.zip\"\r\n"
          "Content-Type: application/zip\r\n\r\n";
    const QByteArray tail = "\r\n--" + kBoundary + "--\r\n";
    ASSERT_TRUE(sent.body.startsWith(head)) << sent.body.left(head.size() + 20).toStdString();
    ASSERT_TRUE(sent.body.endsWith(tail));
    // The zip bytes are whatever lies between the blob part's headers and the closing delimiter.
    const QByteArray blob = sent.body.mid(head.size(), sent.body.size() - head.size() - tail.size());

    // The same bytes arrived on the wire.
    ASSERT_EQ(wire.requests().size(), 1);
    const auto &received = wire.requests().first();
    EXPECT_EQ(received.method, QByteArray("POST"));
    EXPECT_EQ(received.target, QByteArray("/diagnostics"));
    EXPECT_EQ(received.header("Authorization"), QByteArray("Bearer tas_session_token"));
    EXPECT_EQ(received.header("Content-Type"), "multipart/form-data; boundary=" + kBoundary);
    // The body reached the server unchanged, so nothing on the way re-encoded it.
    EXPECT_EQ(received.body, sent.body);

    // The archive, read independently: one stored "diagnostic.json".
    QString zipError;
    const auto listing = quorvane::test::readZipIndependently(blob, &zipError);
    ASSERT_TRUE(listing.has_value()) << zipError.toStdString();
    ASSERT_EQ(listing->size(), 1);
    EXPECT_EQ(listing->first().rawName, QByteArray("diagnostic.json"));
    // Method 0 means stored without compression, so the archive's size tracks the JSON's size.
    EXPECT_EQ(listing->first().method, 0);
    const QByteArray document = listing->first().data;
    // captured_at is 2 ms after the first ring entry's stamp, matching the two 1 ms advances.
    EXPECT_TRUE(document.startsWith(R"({"captured_at":"2025-03-01T10:20:30.125Z","log_buffer":[)"))
        << document.left(80).toStdString();
    EXPECT_TRUE(document.endsWith(
        R"J("schema_version":1,"stats":{"app":{"platform":"macos","session_id":null,"version":"1.4.2 (build 57)"},"extra":{}}})J"));

    const QJsonArray rows = QJsonDocument::fromJson(document).object().value(QStringLiteral("log_buffer")).toArray();
    // Rows are the disk-only entry plus the three ring entries; their disk copies share time
    // stamps with the ring and are merged away.
    ASSERT_EQ(rows.size(), 4); // ring entries also on disk appear once
    EXPECT_EQ(rows[0].toObject().value(QStringLiteral("msg")).toString(), QStringLiteral("from an earlier run"));
    EXPECT_EQ(rows[1].toObject().value(QStringLiteral("ts")).toString(), QStringLiteral("2025-03-01T10:20:30.123Z"));
    const QJsonObject warning = rows[2].toObject();
    EXPECT_EQ(warning.value(QStringLiteral("exception_type")).toString(), QStringLiteral("TranscribeError"));
    EXPECT_EQ(warning.value(QStringLiteral("exception_message")).toString(), QStringLiteral("The server failed."));
    EXPECT_FALSE(rows[3].toObject().contains(QStringLiteral("exception_type")));

    // Success is noted in the ring (after the archive was built).
    const auto ring = buffer->snapshot();
    // The success note is added after the archive is built, so it is in the ring but not among the
    // four rows above.
    ASSERT_FALSE(ring.isEmpty());
    EXPECT_EQ(ring.last().level, QStringLiteral("info"));
    EXPECT_EQ(ring.last().category, QStringLiteral("diagnostics"));
    EXPECT_EQ(ring.last().msg, QStringLiteral("Manual diagnostic report sent (QX7-42)."));
}

// A code is only accepted as a non-empty JSON string under short_code; error text prefers a string
// "error", then "message", else the default message.
TEST_F(DiagnosticUploaderTest, RepliesMapToTheCodeOrTheRightError)
{
    struct Case {
        int status;
        QByteArray body;
        std::optional<QString> code;
        Kind kind;
        QString message;
    } cases[] = {
        { 201, R"({"short_code":"AB-1"})", QStringLiteral("AB-1"), Kind::server, {} },
        { 200, "", std::nullopt, Kind::malformedResponse, {} },
        { 200, R"({"short_code":""})", std::nullopt, Kind::malformedResponse, {} },
        { 200, R"({"short_code":12})", std::nullopt, Kind::malformedResponse, {} },
        { 200, R"(["short_code"])", std::nullopt, Kind::malformedResponse, {} },
        { 400, R"({"error":"payload_rejected","message":"Try later"})", std::nullopt, Kind::server,
            QStringLiteral("payload_rejected") },
        { 400, R"({"message":"Only a message"})", std::nullopt, Kind::server, QStringLiteral("Only a message") },
        { 422, R"({"error":7,"message":"Typed message"})", std::nullopt, Kind::server,
            QStringLiteral("Typed message") },
        { 500, "<html>Internal error</html>", std::nullopt, Kind::server, DiagnosticError::defaultServerMessage },
        { 401, R"({"detail":"no"})", std::nullopt, Kind::server, DiagnosticError::defaultServerMessage },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        SCOPED_TRACE(c.body.toStdString());
        // Each case replaces the POST reply before the next upload.
        server.reply(QStringLiteral("POST"), QStringLiteral("/diagnostics"), FakeReply::json(c.status, c.body));
        if (c.code) {
            EXPECT_EQ(runTask(uploader->uploadManual()), *c.code);
        } else {
            const DiagnosticError error = manualFailure();
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.message(), c.message);
        }
        EXPECT_FALSE(uploader->isInFlight());
    }
}

TEST_F(DiagnosticUploaderTest, ManualGuardsAndTransportFailures)
{
    // A second report while one is being prepared is refused; the first goes on.
    auto first = uploader->uploadManual();
    // The flag is set as soon as uploadManual is called, before the first task is awaited.
    EXPECT_TRUE(uploader->isInFlight());
    // The refused second call throws at once and does not clear the first call's flag.
    EXPECT_EQ(manualFailure().kind(), Kind::alreadyInFlight);
    EXPECT_EQ(runTask(std::move(first)), QStringLiteral("QX7-42"));
    EXPECT_FALSE(uploader->isInFlight());

    // Signed out, or a session without a token: nothing is sent.
    server.clearRequests();
    // A missing token and an empty token are treated alike, and neither reaches the server.
    for (const std::optional<QString> &missing : { std::optional<QString>(), std::optional<QString>(QString()) }) {
        token = missing;
        EXPECT_EQ(manualFailure().kind(), Kind::notSignedIn);
        EXPECT_FALSE(uploader->isInFlight());
    }
    EXPECT_TRUE(server.requests().isEmpty());
    token = QStringLiteral("tas_session_token");

    // No HTTP answer at all reaches the caller as the transport's own error.
    RawHttpCaptureServer closing;
    RawHttpReply close;
    close.closeWithoutReply = true;
    closing.setReply(close);
    makeUploader([&](auto &deps) { deps.identityBase = closing.baseUrl(); });
    // A connection closed without any reply surfaces as DiagnosticTransportError, not as a
    // DiagnosticError.
    EXPECT_THROW((void)runTask(uploader->uploadManual()), DiagnosticTransportError);
    EXPECT_FALSE(uploader->isInFlight());

    // A report to a remote host over plain http would expose the session token: refused unsent.
    const int sentBefore = int(network.sent.size());
    // The test servers' own http addresses are accepted, but this remote http base is refused
    // before any request is made.
    makeUploader([](auto &deps) { deps.identityBase = QUrl(QStringLiteral("http://diagnostics.example.com")); });
    EXPECT_EQ(manualFailure().kind(), Kind::unavailable);
    EXPECT_EQ(network.sent.size(), sentBefore);
}

TEST_F(DiagnosticUploaderTest, SessionTokenDoesNotFollowARedirectToAnotherHost)
{
    // The 307 points at a second server; the token must not reach it, and the uploader reports
    // QNetworkReply's insecure-redirect code instead.
    FakeHttpServer elsewhere;
    elsewhere.reply(QStringLiteral("POST"), QStringLiteral("/collect"), FakeReply::json(201, R"({"short_code":"X"})"));
    FakeReply redirect = FakeReply::json(307, {});
    redirect.headers.append({ "Location", elsewhere.baseUrl().toString().toUtf8() + "/collect" });
    server.reply(QStringLiteral("POST"), QStringLiteral("/diagnostics"), redirect);

    try {
        (void)runTask(uploader->uploadManual());
        ADD_FAILURE() << "the redirect was followed";
    } catch (const DiagnosticTransportError &error) {
        EXPECT_EQ(error.code(), QNetworkReply::InsecureRedirectError);
    }
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST_F(DiagnosticUploaderTest, ReportTimesOut)
{
    RawHttpCaptureServer silent;
    RawHttpReply stall;
    stall.stall = true;
    silent.setReply(stall);
    // With a 100 ms request time-out against a server that never answers, the task must end long
    // before the 10 s bound passed to runTask.
    makeUploader([&](auto &deps) {
        deps.identityBase = silent.baseUrl();
        deps.requestTimeout = 100ms;
    });
    // Any network error code with a description is enough; the exact code for a time-out is not
    // pinned.
    try {
        (void)runTask(uploader->uploadManual(), 10s);
        ADD_FAILURE() << "a reply later than the time-out was accepted";
    } catch (const DiagnosticTransportError &error) {
        EXPECT_NE(error.code(), QNetworkReply::NoError);
        EXPECT_FALSE(error.description().isEmpty());
    }
    EXPECT_FALSE(uploader->isInFlight());
}

TEST_F(DiagnosticUploaderTest, SizeLimitsAreCheckedBeforeSending)
{
    // Metadata over 16,384 bytes.
    mic = QString(20'000, QLatin1Char('x'));
    // 20,000 ASCII characters in mic_permission_state alone exceed the 16,384-byte metadata limit.
    EXPECT_EQ(manualFailure().kind(), Kind::metadataTooLarge);
    mic = QStringLiteral("granted");

    // An archive over 5,242,880 bytes: 200 ring rows of 30,000 characters (kept off the disk).
    diskLog.reset();
    // A fresh buffer without the disk log, so the large rows exist only in the ring.
    makeBuffer();
    makeUploader();
    QString big;
    for (int i = 0; i < 10'000; ++i)
        big += QStringLiteral("ab ");
    // Each row is 10,000 × "ab " = 30,000 bytes, so 200 rows give 6,000,000 bytes before any JSON
    // framing, over the 5,242,880 limit, and a stored zip does not shrink them.
    for (int i = 0; i < DiagnosticLogBuffer::capacity; ++i) {
        buffer->add(QStringLiteral("info"), QStringLiteral("test"), big);
        time.advance(1ms);
    }
    // Both limits are checked before sending: neither the server nor the transport saw a request.
    EXPECT_EQ(manualFailure().kind(), Kind::blobTooLarge);
    EXPECT_TRUE(posts().isEmpty());
    EXPECT_TRUE(network.sent.isEmpty());
}

// Each case sets the stored switch, the throttle entry, the session, the health reply and the POST
// reply, then checks sending, recording and whether the probe was made.
TEST_F(DiagnosticUploaderTest, AutomaticReportRules)
{
    enum class Health { ok, notFound, unavailable };
    struct Case {
        const char *name;
        std::optional<bool> enabled; // stored "trelvo.diagnosticsEnabled"
        std::optional<double> lastReportAgo; // seconds since the reason's last accepted report
        bool signedIn;
        Health health;
        int postStatus;
        bool expectSent;
        bool expectRecorded;
    } cases[] = {
        { "defaults", std::nullopt, std::nullopt, true, Health::ok, 201, true, true },
        { "switched on", true, std::nullopt, true, Health::ok, 200, true, true },
        { "switched off", false, std::nullopt, true, Health::ok, 201, false, false },
        { "reported 100 s ago", std::nullopt, 100.0, true, Health::ok, 201, false, false },
        { "reported 3,599 s ago", std::nullopt, 3'599.0, true, Health::ok, 201, false, false },
        { "reported 3,600 s ago", std::nullopt, 3'600.0, true, Health::ok, 201, true, true },
        { "signed out", std::nullopt, std::nullopt, false, Health::ok, 201, false, false },
        { "health 404 is reachable", std::nullopt, std::nullopt, true, Health::notFound, 201, true, true },
        { "health 503", std::nullopt, std::nullopt, true, Health::unavailable, 201, false, false },
        { "service refuses", std::nullopt, std::nullopt, true, Health::ok, 500, true, false },
        { "reply without a code still counts", std::nullopt, std::nullopt, true, Health::ok, 204, true, true },
    };
    const QString reason = QStringLiteral("offline_queue_stalled");
    // The fixture clock is not advanced in the loop, so a recorded report time equals this value
    // exactly.
    const double now = time.nowSecondsSince1970();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        network.sent.clear();
        // Both keys are cleared first so no case inherits the switch or throttle state of the one
        // before.
        defaults.remove(DiagnosticUploader::enabledKey);
        defaults.remove(DiagnosticUploader::throttleKey);
        if (c.enabled)
            defaults.setValue(DiagnosticUploader::enabledKey, *c.enabled);
        // The throttle value is seconds since 1970 per reason; the unrelated "other" entry checks
        // that writing one reason keeps the rest.
        if (c.lastReportAgo) {
            defaults.setValue(DiagnosticUploader::throttleKey,
                QVariantMap { { reason, now - *c.lastReportAgo }, { QStringLiteral("other"), 5.0 } });
        }
        token = c.signedIn ? std::optional<QString>(QStringLiteral("tas_session_token")) : std::nullopt;
        FakeReply health = FakeReply::json(200, {});
        // 404 counts as the service being reachable, while 503 stops the report before the POST.
        health.status = c.health == Health::notFound ? 404 : c.health == Health::unavailable ? 503 : 200;
        server.reply(QStringLiteral("HEAD"), QStringLiteral("/health"), health);
        server.reply(QStringLiteral("POST"), QStringLiteral("/diagnostics"),
            FakeReply::json(c.postStatus, c.postStatus == 204 ? QByteArray() : QByteArray("{}")));

        // uploadAuto throws nothing to the caller; refusals and failures only show in what was
        // sent and recorded.
        runTask(uploader->uploadAuto(reason));

        const auto sent = posts();
        ASSERT_EQ(sent.size(), c.expectSent ? 1 : 0);
        if (c.expectSent) {
            const QJsonObject metadata = metadataOf(network.sent.last().body);
            EXPECT_EQ(metadata.value(QStringLiteral("kind")).toString(), QStringLiteral("auto"));
            EXPECT_EQ(metadata.value(QStringLiteral("terminate_reason")).toString(), reason);
        }
        const auto throttle = uploader->throttleMap();
        // Only an accepted post (200, 201 or 204, even without a code) records the time; a 500 is
        // sent but leaves the throttle as it was.
        if (c.expectRecorded) {
            EXPECT_EQ(throttle.value(reason), now);
        } else if (c.lastReportAgo) {
            EXPECT_EQ(throttle.value(reason), now - *c.lastReportAgo);
        } else {
            EXPECT_FALSE(throttle.contains(reason));
        }
        if (c.lastReportAgo) {
            EXPECT_EQ(throttle.value(QStringLiteral("other")), 5.0); // other reasons are kept
        }
        // The health probe is asked only once the cheap gates passed.
        const bool gatesPassed
            = c.enabled.value_or(true) && c.signedIn && (!c.lastReportAgo || *c.lastReportAgo >= 3'600.0);
        // For example, "reported 3,599 s ago" fails the throttle, so neither probe nor post is
        // made, while 3,600 s passes and both are.
        EXPECT_EQ(server.requestsTo(QStringLiteral("/health")).size(), gatesPassed ? 1 : 0);
    }
}

TEST_F(DiagnosticUploaderTest, ThrottleMapIgnoresWhatIsNotANumber)
{
    defaults.setValue(DiagnosticUploader::throttleKey,
        QVariantMap { { QStringLiteral("a"), 12.5 }, { QStringLiteral("b"), QStringLiteral("soon") },
            { QStringLiteral("c"), 3 } });
    // Non-numeric values are dropped, and the integer 3 is read back as 3.0.
    const auto map = uploader->throttleMap();
    EXPECT_EQ(map.size(), 2);
    EXPECT_EQ(map.value(QStringLiteral("a")), 12.5);
    EXPECT_EQ(map.value(QStringLiteral("c")), 3.0);

    // A stored value that is not a map at all gives an empty map.
    defaults.setValue(DiagnosticUploader::throttleKey, QStringLiteral("garbage"));
    EXPECT_TRUE(uploader->throttleMap().isEmpty());
}

TEST_F(DiagnosticUploaderTest, HealthProbeTimesOut)
{
    RawHttpCaptureServer silent;
    RawHttpReply stall;
    stall.stall = true;
    silent.setReply(stall);
    makeUploader([&](auto &deps) {
        deps.identityBase = silent.baseUrl();
        // Only the probe's time-out is shortened, so the HEAD ends after 100 ms and the report is
        // abandoned.
        deps.healthTimeout = 100ms;
    });
    runTask(uploader->uploadAuto(QStringLiteral("offline_queue_stalled")), 10s);
    // The server reads the request on a turn of the loop of its own, which may come after the
    // time-out ended the probe: wait for it rather than race it.
    ASSERT_TRUE(waitUntil([&] { return !silent.requests().isEmpty(); }));
    ASSERT_EQ(silent.requests().size(), 1);
    EXPECT_EQ(silent.requests().first().method, QByteArray("HEAD"));
    EXPECT_EQ(silent.requests().first().target, QByteArray("/health"));
    // The probe went through the same transport and carried the health time-out.
    EXPECT_EQ(network.sent.last().timeout, 100ms);
    // A probe that timed out counts as unreachable, so nothing is recorded for the reason.
    EXPECT_FALSE(uploader->throttleMap().contains(QStringLiteral("offline_queue_stalled")));
}

TEST_F(DiagnosticUploaderTest, ThirdFailureInARowStartsOneAutomaticReport)
{
    // The third failure in a row both starts a report and sets the counter back to 0.
    for (int i = 1; i <= 3; ++i)
        uploader->noteDictationFailure();
    EXPECT_EQ(uploader->consecutiveDictationFailures(), 0);

    QStringList warnings;
    for (const auto &e : buffer->snapshot()) {
        if (e.category == QStringLiteral("dictation") && e.level == QStringLiteral("warn"))
            warnings << e.msg;
    }
    EXPECT_EQ(warnings,
        QStringList({ QStringLiteral("Dictation upload failed (consecutive=1)."),
            QStringLiteral("Dictation upload failed (consecutive=2)."),
            QStringLiteral("Dictation upload failed (consecutive=3).") }));

    // The report starts on a later turn of the event loop, not inside the caller.
    EXPECT_TRUE(network.sent.isEmpty());
    // The throttle entry for stalledReason appears only after the POST was accepted, so waiting
    // for it also waits for the report to finish.
    ASSERT_TRUE(waitUntil([&] { return uploader->throttleMap().contains(DiagnosticUploader::stalledReason); }));
    const auto sent = posts();
    ASSERT_EQ(sent.size(), 1);
    const QJsonObject metadata = metadataOf(network.sent.last().body);
    EXPECT_EQ(metadata.value(QStringLiteral("kind")).toString(), QStringLiteral("auto"));
    EXPECT_EQ(metadata.value(QStringLiteral("terminate_reason")).toString(), QStringLiteral("offline_queue_stalled"));

    // Counting starts over after the trigger, so the next failure is logged as consecutive=1.
    uploader->noteDictationFailure();
    EXPECT_EQ(uploader->consecutiveDictationFailures(), 1);
    EXPECT_EQ(buffer->snapshot().last().msg, QStringLiteral("Dictation upload failed (consecutive=1)."));

    // A success in between starts the count again.
    uploader->resetDictationFailures();
    // After a reset two failures give 2, short of the three that start a report.
    uploader->noteDictationFailure();
    uploader->noteDictationFailure();
    EXPECT_EQ(uploader->consecutiveDictationFailures(), 2);
}

TEST_F(DiagnosticUploaderTest, UploaderGoneBeforeTheAutomaticReportStarts)
{
    for (int i = 0; i < 3; ++i)
        uploader->noteDictationFailure();
    // The report was only scheduled; destroying the uploader before the event loop runs must
    // cancel it.
    uploader.reset();
    // Two passes give any deferred call, and a call it may post, the chance to run.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(network.sent.isEmpty());
}

TEST_F(DiagnosticUploaderTest, MetadataCutsLongTextsWithinTheirLimits)
{
    // 70 digits plus " (build 57)" exceeds the client_version limit, so the first 64 bytes, all
    // nines, remain.
    bundle.set(QString::fromLatin1(platform::BundleKeys::ShortVersion), QString(70, QLatin1Char('9')));
    historyCount = std::nullopt;
    // 60 copies of a two-byte character are 120 bytes, which fits the os_version limit whole.
    makeUploader([](auto &deps) { deps.osVersion = [] { return QString(60, QChar(0x00E9)); }; });
    const QString reason = QString(63, QLatin1Char('r')) + QChar(0x00E9);

    const QJsonObject metadata = uploader->buildMetadata(QStringLiteral("auto"), reason);
    EXPECT_EQ(metadata.value(QStringLiteral("client_version")).toString(), QString(64, QLatin1Char('9')));
    EXPECT_EQ(
        metadata.value(QStringLiteral("os_version")).toString().toUtf8().size(), 120); // 60 two-byte characters fit
    // 63 one-byte characters plus a two-byte one are 65 bytes; the limit cannot hold the whole
    // last character, so it is dropped rather than split.
    EXPECT_EQ(metadata.value(QStringLiteral("terminate_reason")).toString(), QString(63, QLatin1Char('r')));
    // With no history count the key is left out of extra rather than written as null.
    EXPECT_FALSE(metadata.value(QStringLiteral("extra")).toObject().contains(QStringLiteral("recent_dictation_count")));

    // The report document carries the version whole.
    const QString version = DiagnosticUploader::appVersionString(bundle);
    // The report document is not bound by the metadata limits, so the full 70-digit version
    // appears in it.
    const QByteArray document = DiagnosticUploader::reportDocument({}, QDateTime::currentDateTimeUtc(), version);
    EXPECT_TRUE(document.contains(QStringLiteral("\"version\":\"%1\"").arg(version).toUtf8()));
}

TEST(DiagnosticUploaderPieces, TruncateNeverExceedsTheLimitNorSplitsACharacter)
{
    const QString euro = QStringLiteral("\u20AC"); // 3 bytes
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80"); // 4 bytes, a surrogate pair
    struct Case {
        QString text;
        qsizetype limit;
        QString expected;
    } cases[] = {
        { QStringLiteral("short"), 64, QStringLiteral("short") },
        { QStringLiteral("exactly"), 7, QStringLiteral("exactly") },
        { QStringLiteral("abcdef"), 3, QStringLiteral("abc") },
        { QStringLiteral("ab") + euro, 4, QStringLiteral("ab") },
        { QStringLiteral("ab") + euro, 5, QStringLiteral("ab") + euro },
        { QStringLiteral("a") + face + QStringLiteral("z"), 4, QStringLiteral("a") },
        { QStringLiteral("a") + face + QStringLiteral("z"), 5, QStringLiteral("a") + face }, { euro, 2, QString() },
        { QStringLiteral("abc"), 0, QString() },
        { QChar(0xFEFF) + QStringLiteral("abc"), 4, QChar(0xFEFF) + QStringLiteral("a") }, // kept, 3 bytes
    };
    // Limits are in UTF-8 bytes: "ab€" is 2 + 3 = 5 bytes, so limit 4 gives "ab"; "a😀z" is 1 + 4 +
    // 1, so limit 4 keeps only "a", as the surrogate pair is never split. A leading U+FEFF is kept
    // like any other 3-byte character.
    for (const auto &c : cases) {
        const QString cut = DiagnosticUploader::truncate(c.text, c.limit);
        EXPECT_EQ(cut, c.expected) << c.text.toStdString() << " @" << c.limit;
        // Whatever the case, the cut text never exceeds the limit.
        EXPECT_LE(cut.toUtf8().size(), c.limit);
    }
}

TEST(DiagnosticUploaderPieces, MergeKeepsRingEntriesAndTheLatestRows)
{
    // The same time stamp in ring and disk is one row; disk rows are not compared with each other.
    const auto merged = DiagnosticUploader::mergeLogRows(
        { entry("2025-03-01T10:00:02.000Z", "ring b"), entry("2025-03-01T10:00:01.000Z", "ring a") },
        { entry("2025-03-01T10:00:00.500Z", "disk old"), entry("2025-03-01T10:00:01.000Z", "disk copy of a"),
            entry("2025-03-01T09:59:59.000Z", "disk twin"), entry("2025-03-01T09:59:59.000Z", "disk twin 2") });
    QStringList messages;
    for (const auto &e : merged)
        messages << e.msg;
    // The ring's entry wins over the disk copy with the same stamp; the two disk twins are both
    // kept, and the result is sorted by time stamp.
    EXPECT_EQ(messages,
        QStringList({ QStringLiteral("disk twin"), QStringLiteral("disk twin 2"), QStringLiteral("disk old"),
            QStringLiteral("ring a"), QStringLiteral("ring b") }));

    // More than 200 together: the latest 200 by time stamp.
    const auto stamp = [](int hour, int i) {
        // Hour, then minute i / 60 + 10 and second i % 60, so i = 100 gives 09:11:40.
        return QStringLiteral("2025-03-01T%1:%2:%3.000Z")
            .arg(hour, 2, 10, QLatin1Char('0'))
            .arg(i / 60 + 10, 2, 10, QLatin1Char('0'))
            .arg(i % 60, 2, 10, QLatin1Char('0'));
    };
    // 150 ring rows at hour 10 and 150 disk rows at hour 9: 300 rows, all distinct stamps.
    QList<DiagnosticLogEntry> ring, disk;
    for (int i = 0; i < 150; ++i) {
        ring.append(entry(stamp(10, i).toUtf8().constData(), "ring"));
        disk.append(entry(stamp(9, i).toUtf8().constData(), "disk"));
    }
    const auto latest = DiagnosticUploader::mergeLogRows(ring, disk);
    ASSERT_EQ(latest.size(), 200);
    // Keeping the latest 200 drops the 100 oldest disk rows, so the first kept row is disk row
    // 100.
    EXPECT_EQ(latest.first().ts, stamp(9, 100)); // all 150 ring rows and the last 50 disk rows
    EXPECT_EQ(latest.last().ts, ring.last().ts);
    EXPECT_TRUE(std::is_sorted(latest.begin(), latest.end(), [](const auto &a, const auto &b) { return a.ts < b.ts; }));
}

TEST(DiagnosticUploaderPieces, MultipartBodyIsFramedByteForByte)
{
    // Boundary, metadata, zip bytes and the seconds used in the file name are all given
    // explicitly, so the whole body is predictable.
    const QByteArray body = DiagnosticUploader::multipartBody(
        QStringLiteral("Boundary-X"), "{\"k\":1}", QByteArray("PK\x05\x06", 4), 1'740'824'430);
    const QByteArray expected
        = "--Boundary-X\r\n"
          "Content-Disposition: form-data; name=\"metadata\"\r\n"
          "Content-Type: text/plain; charset=utf-8\r\n"
          "\r\n"
          "{\"k\":1}\r\n"
          "--Boundary-X\r\n"
          "Content-Disposition: form-data; name=\"blob\"; filename=\"quorvane-mac-1740824430.zip\"\r\n"
          "Content-Type: application/zip\r\n"
          "\r\n"
          "PK\x05\x06\r\n"
          "--Boundary-X--\r\n";
    // Parts are separated by CRLF; the blob is followed by CRLF, and the closing delimiter ends
    // with "--" and a final CRLF.
    EXPECT_EQ(body, expected);
}

TEST(DiagnosticUploaderPieces, AutomaticReportsAreOnUnlessSwitchedOff)
{
    platform::InMemoryDefaults defaults;
    // A missing key means on.
    EXPECT_TRUE(DiagnosticUploader::isDiagnosticsEnabled(defaults));
    defaults.setValue(DiagnosticUploader::enabledKey, false);
    EXPECT_FALSE(DiagnosticUploader::isDiagnosticsEnabled(defaults));
    // A string "false" is read as off, not as a non-empty, and so true, value.
    defaults.setValue(DiagnosticUploader::enabledKey, QStringLiteral("false")); // as a settings file reads back
    EXPECT_FALSE(DiagnosticUploader::isDiagnosticsEnabled(defaults));
    defaults.setValue(DiagnosticUploader::enabledKey, true);
    EXPECT_TRUE(DiagnosticUploader::isDiagnosticsEnabled(defaults));
}

TEST_F(DiagnosticUploaderTest, ARefusedReportIsSentAgainOnlyUnderItsOwnAccount)
{
    const struct {
        const char *name;
        QString accountAfterRecovery;
        int posts;
        bool sent;
    } cases[] = {
        { "the session of the same account renewed", QStringLiteral("ta_1"), 2, true },
        { "another account signed in meanwhile", QStringLiteral("ta_2"), 1, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The server answers the first POST with 401 and the second with 201; recovery swaps in a
        // new token and may change the account.
        server.clearRequests();
        server.replySequence(QStringLiteral("POST"), QStringLiteral("/diagnostics"),
            { FakeReply::json(401, R"({"detail":"no"})"), FakeReply::json(201, R"({"short_code":"QX7-42"})") });
        token = QStringLiteral("tas_refused");
        QString account = QStringLiteral("ta_1");
        makeUploader([&](auto &deps) {
            // The account is read before sending and again after recovery; the resend happens only
            // if it has not changed.
            deps.sessionAccount = [&account]() { return std::optional(account); };
            deps.renewal.recoverRejected = [&]() -> QCoro::Task<bool> {
                token = QStringLiteral("tas_renewed");
                account = c.accountAfterRecovery;
                co_return true;
            };
        });

        // Same account: the report goes out again with the renewed token and returns the code from
        // the second reply.
        if (c.sent) {
            EXPECT_EQ(runTask(uploader->uploadManual()), QStringLiteral("QX7-42"));
        } else {
            // Another account: no resend, and the caller sees notSignedIn rather than the 401.
            EXPECT_EQ(manualFailure().kind(), Kind::notSignedIn);
        }
        const auto sent = posts();
        ASSERT_EQ(sent.size(), c.posts);
        // The first POST always carries the token in use when the report started.
        EXPECT_EQ(sent.first().header("Authorization"), QByteArray("Bearer tas_refused"));
        if (c.sent) {
            EXPECT_EQ(sent.last().header("Authorization"), QByteArray("Bearer tas_renewed"));
        }
        // The account id only decides; the report does not carry it.
        for (const auto &request : sent)
            EXPECT_FALSE(request.hasHeader("X-Trelvo-Account-Id"));
    }
}
