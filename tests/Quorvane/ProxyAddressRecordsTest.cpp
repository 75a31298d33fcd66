// The proxy address comes from the environment, and the HTTP library quotes one it cannot take
// apart whole in its failure, password included. The app records failures in three places that
// leave the machine or outlive the moment: the disk log, the diagnostic report that carries it,
// and the "dictation_failed" event. None of them may ever hold the address's user information.
#include "Quorvane/diagnostics/DiagnosticUploader.h"
#include "Quorvane/dictation/DictationOrchestrator.h"
#include "Quorvane/dictation/TranscriptionAdapter.h"
#include "Quorvane/dictation/TranscriptionService.h"
#include "Quorvane/history/DictationSyncService.h"
#include "Quorvane/history/TranscriptHistory.h"
#include "platform/fake/FakeBundleInfo.h"
#include "platform/linux/CurlHttpTransport.h"
#include "tests/Quorvane/diagnostics/DiagnosticsFixture.h"
#include "tests/Quorvane/dictation/DictationFakes.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/FakeProxy.h"
#include "tests/support/ProxyVariables.h"
#include "tests/support/RecordingHttpTransport.h"
#include "tests/support/RunTask.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace quorvane;
using namespace quorvane::test;
using namespace std::chrono_literals;

namespace {

// The credentials that the sync and transcription clients send.
const AuthorizationHeaders signedIn { { QStringLiteral("Authorization"), QStringLiteral("Bearer tas_test") },
    { QStringLiteral("X-Trelvo-Account-Id"), QStringLiteral("acct-1") } };

// The fixture supplies the defaults, clock, temporary path, log buffer and disk log used by every
// step.
class ProxyAddressRecordsTest : public DiagnosticsTest
{
protected:
    /// What the app records of one failed fetch and one failed dictation against `api` (reached
    /// through the environment's proxy), and the report sent afterwards.
    struct Records {
        QByteArray diskLog;
        QByteArray reportBody;
        QString dictationFailure; // the "error" property of "dictation_failed"
    };

    // Uses the real curl transport, which reads the proxy variables from the environment, so each
    // request fails inside it. The steps run in order: a sync fetch, then a dictation, then an
    // upload of the report through a recording transport.
    Records failOnceEach(const QUrl &api)
    {
        platform::CurlHttpTransport network;
        {
            // The scope ends the history and the sync service before the dictation step starts.
            TranscriptHistory history(defaults, time, path() + QStringLiteral("/history"));
            DictationSyncService sync({ &history, []() { return signedIn; }, &network, &defaults, &time, api,
                [](const QString &, const QVariantMap &) {}, {} });
            // The fetch fails through the proxy and logs "Dictation fetch failed.", which the
            // report then carries.
            runTask(sync.fetchAll());
        }

        Records records;
        {
            TranscriptionService transcription(
                &network, api, []() { return signedIn; }, []() { return QStringLiteral("DEVICE-1"); }, bundle);
            TranscriptionAdapter transcriber(transcription);
            FakeCapture capture;
            FakeKeyMonitor keys;
            FakeVocabulary vocabulary;
            FakeHistory history;
            FakeReachability reachability;
            FakeReports reports;
            FakePasteboard pasteboard;
            EventLog analytics;
            // The analytics callback appends each event, so the failure's "error" property can be
            // read back afterwards.
            DictationOrchestrator orchestrator({ &capture, &keys, &transcriber, &vocabulary, &history, &reachability,
                &reports, &pasteboard, &time, &time, [&](const QString &event, const QVariantMap &properties) {
                    analytics.events.append({ event, properties });
                } });
            // start must succeed for the key press to record anything.
            EXPECT_TRUE(orchestrator.start().hasValue());
            keys.press();
            // The key is held for 800 ms on the fake clock. Advancing by zero after the release
            // runs whatever the release made due.
            time.advance(800ms);
            keys.release();
            time.advance(0ms);
            // Waits until the failed transcription through the proxy has left the orchestrator in
            // Failed.
            EXPECT_TRUE(waitUntil(
                [&]() { return std::holds_alternative<DictationOrchestrator::Failed>(orchestrator.state()); }));
            records.dictationFailure
                = analytics.last(QStringLiteral("dictation_failed")).value(QStringLiteral("error")).toString();
        }

        // The report goes to a fake identity server that answers a health check and the upload,
        // which returns a short code.
        FakeHttpServer identity;
        identity.reply(QStringLiteral("HEAD"), QStringLiteral("/health"), FakeReply::json(200, {}));
        identity.reply(
            QStringLiteral("POST"), QStringLiteral("/diagnostics"), FakeReply::json(201, R"({"short_code":"QX7-42"})"));
        // A recording transport is used here so the report's body can be read from the requests it
        // sent.
        RecordingHttpTransport reportNetwork;
        DiagnosticUploader::Dependencies deps;
        deps.network = &reportNetwork;
        deps.defaults = &defaults;
        deps.clock = &time;
        deps.bundle = &bundle;
        deps.logBuffer = buffer.get();
        deps.identityBase = identity.baseUrl();
        // Fixed values for the report's fields; only the log contents matter to this test.
        deps.sessionToken = []() { return QStringLiteral("tas_session_token"); };
        deps.micPermission = []() { return QStringLiteral("granted"); };
        deps.historyCount = []() { return qint64(0); };
        deps.osVersion = []() { return QStringLiteral("Debian 12"); };
        DiagnosticUploader uploader(std::move(deps));
        // The upload must succeed, or there would be no report to check.
        EXPECT_EQ(runTask(uploader.uploadManual()), QStringLiteral("QX7-42"));
        for (const auto &request : reportNetwork.sent) {
            // Keeps the body of the last request sent to /diagnostics.
            if (request.url.path() == QLatin1String("/diagnostics"))
                records.reportBody = request.body;
        }

        (void)diskLog->recentLines(1); // waits for the log's queue
        // The log is read back from its file, so the check covers what actually reached the disk.
        QFile file(diskLog->activeFilePath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        records.diskLog = file.readAll();
        return records;
    }

    platform::FakeBundleInfo bundle { { { QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.4.2") } } };
};

} // namespace

TEST_F(ProxyAddressRecordsTest, NoRecordOfAFailureHoldsTheProxyPassword)
{
    // One row for each address from unreadableProxyAddresses. The log files are erased so that
    // each row sees only its own records.
    for (const auto &proxy : unreadableProxyAddresses()) {
        SCOPED_TRACE(proxy.name);
        diskLog->eraseFiles();
        // Sets https_proxy for this row's scope.
        const ProxyVariables environment({ { "https_proxy", proxy.address } });
        const Records records = failOnceEach(QUrl(QStringLiteral("https://api.example.test")));

        // Each record is there, with the failure's text.
        EXPECT_TRUE(records.diskLog.contains("Dictation fetch failed.")) << records.diskLog.toStdString();
        // The failure text names the variable, so the record shows where the address came from
        // without showing its contents.
        EXPECT_TRUE(records.diskLog.contains("https_proxy")) << records.diskLog.toStdString();
        EXPECT_TRUE(records.reportBody.contains("Dictation fetch failed."));
        EXPECT_TRUE(records.dictationFailure.startsWith(QStringLiteral("transport(")))
            << qPrintable(records.dictationFailure);
        // Neither string may appear in any of the three records.
        for (const char *secret : { "quser", "Summer" }) {
            EXPECT_FALSE(records.diskLog.contains(secret)) << records.diskLog.toStdString();
            EXPECT_FALSE(records.reportBody.contains(secret));
            EXPECT_FALSE(records.dictationFailure.contains(QLatin1String(secret)))
                << qPrintable(records.dictationFailure);
        }
    }
}

// A proxy that will not open the tunnel is a failure to connect, and the log says what it answered.
TEST_F(ProxyAddressRecordsTest, AProxyRefusingTheTunnelIsLoggedWithItsStatus)
{
    FakeProxy proxy;
    // One proxy serves both statuses; only the status it refuses with changes.
    const ProxyVariables environment({ { "https_proxy", proxy.url().toString().toUtf8() } });
    for (const int status : { 403, 407 }) {
        SCOPED_TRACE(status);
        diskLog->eraseFiles();
        // The proxy answers CONNECT with this status instead of opening the tunnel.
        proxy.refuseTunnels(status);
        const Records records = failOnceEach(QUrl(QStringLiteral("https://api.example.test")));
        // For example, "HTTP 407 to CONNECT" must appear in the disk log.
        EXPECT_TRUE(records.diskLog.contains("HTTP " + QByteArray::number(status) + " to CONNECT"))
            << records.diskLog.toStdString();
        // The dictation failure must carry the same status, e.g. "HTTP 403".
        EXPECT_TRUE(records.dictationFailure.contains(QStringLiteral("HTTP %1").arg(status)))
            << qPrintable(records.dictationFailure);
    }
}
