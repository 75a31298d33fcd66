#include "Quorvane/diagnostics/Log.h"
#include "TrelvoAccount/telemetry/ErrorFirehoseClient.h"
#include "TrelvoAccount/telemetry/ErrorTelemetryConsent.h"
#include "tests/Quorvane/diagnostics/DiagnosticsFixture.h"

#include <gtest/gtest.h>

using namespace quorvane;
using ErrorReporterWiringTest = test::DiagnosticsTest;

// The error reporter's own template step keeps bearer tokens and JWTs (it only lower-cases
// them), so what leaves the process depends on the log facade handing it redacted text.
TEST_F(ErrorReporterWiringTest, ReporterFedByTheLogFacadeNeverSeesCredentials)
{
    trelvo::ErrorTelemetryConsent consent(defaults);
    trelvo::ErrorFirehoseClient reporter(time, time, consent);
    Log::setReporterSink([&](trelvo::TrelvoLogLevel level, const QString &event, const QMap<QString, QString> &fields) {
        reporter.observeFromFacade(level, event, fields);
    });

    const QString jwt = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ4In0.c2lnbmF0dXJl");
    Log::warn(QStringLiteral("sync"), QStringLiteral("push: Authorization: Bearer tas_Secret-Value refused"));
    Log::error(QStringLiteral("auth"), QStringLiteral("refresh: id token ") + jwt + QStringLiteral(" rejected"));
    Log::info(QStringLiteral("sync"), QStringLiteral("push: done"));
    Log::setReporterSink({});

    const auto entries = reporter.bufferedEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].severity, QStringLiteral("warn"));
    EXPECT_EQ(entries[0].category, QStringLiteral("sync"));
    EXPECT_EQ(entries[1].severity, QStringLiteral("error"));
    EXPECT_EQ(entries[1].category, QStringLiteral("auth"));
    for (const auto &entry : entries) {
        EXPECT_FALSE(entry.messageTemplate.contains(QStringLiteral("secret-value")))
            << entry.messageTemplate.toStdString();
        EXPECT_FALSE(entry.messageTemplate.contains(jwt.toLower())) << entry.messageTemplate.toStdString();
        EXPECT_FALSE(entry.messageTemplate.contains(QStringLiteral("eyj"))) << entry.messageTemplate.toStdString();
    }
}

// The reporter starts after the launch, whose own warnings (no keyboard can be read, dictation
// could not be armed) are among those worth hearing of: they wait for it, as consent stood when
// each was logged.
TEST_F(ErrorReporterWiringTest, WarningsLoggedBeforeTheReporterReachItAsConsentStoodThen)
{
    using Keys = trelvo::ErrorTelemetryConsent::Keys;
    Log::holdReports([this]() { return trelvo::ErrorTelemetryConsent::enabledIn(defaults); });
    Log::warn(QStringLiteral("launch"), QStringLiteral("launch: no keyboard can be read under /dev/input"));
    defaults.setValue(Keys::enabled, false);
    Log::error(QStringLiteral("capture"), QStringLiteral("startOrchestratorIfPossible: orchestrator.start() failed"));
    defaults.setValue(Keys::enabled, true);
    Log::info(QStringLiteral("launch"), QStringLiteral("launch: version 1.0"));

    trelvo::ErrorTelemetryConsent consent(defaults);
    trelvo::ErrorFirehoseClient reporter(time, time, consent);
    Log::setReporterSink([&](trelvo::TrelvoLogLevel level, const QString &event, const QMap<QString, QString> &fields) {
        reporter.observeFromFacade(level, event, fields);
    });
    Log::warn(QStringLiteral("sync"), QStringLiteral("push: HTTP 500"));
    Log::setReporterSink({});

    QStringList reported;
    for (const auto &entry : reporter.bufferedEntries())
        reported.append(entry.category + QLatin1Char(' ') + entry.severity);
    reported.sort();
    EXPECT_EQ(reported, (QStringList { QStringLiteral("launch warn"), QStringLiteral("sync warn") }))
        << "the error logged while consent was off is never sent";

    // What waits is bounded; the sink then takes what comes straight away.
    Log::holdReports([]() { return true; });
    for (int i = 0; i < Log::maxHeldReports + 10; ++i)
        Log::warn(QStringLiteral("launch"), QStringLiteral("launch: warning %1").arg(i));
    int received = 0;
    Log::setReporterSink([&](trelvo::TrelvoLogLevel, const QString &, const QMap<QString, QString> &) { ++received; });
    EXPECT_EQ(received, Log::maxHeldReports);
    Log::warn(QStringLiteral("launch"), QStringLiteral("launch: after"));
    EXPECT_EQ(received, Log::maxHeldReports + 1);
    Log::setReporterSink({});
}
