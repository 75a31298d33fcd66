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
