#include "DiagnosticsFixture.h"

#include "Quorvane/diagnostics/Constants.h"
#include "Quorvane/diagnostics/DeviceID.h"
#include "Quorvane/diagnostics/DiagnosticRedaction.h"
#include "Quorvane/diagnostics/Log.h"
#include "platform/fake/FakeBundleInfo.h"
#include "tests/support/HeldCall.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace quorvane;
using namespace std::chrono_literals;
using platform::SystemLogType;

TEST(DiagnosticRedaction, RulesApplyInOrderAndCoverKeyedForms)
{
    struct Case {
        const char *input;
        const char *expected;
    } cases[] = {
        { "", "" },
        { "nothing to hide here", "nothing to hide here" },
        { "Authorization: Bearer abc.DEF-123_=", "Authorization: Bearer <redacted>" },
        { "jwt eyJhbGciOi.eyJzdWIiOi.sig-nature_x done", "jwt <jwt-redacted> done" },
        { "login password=hunter2 ok", "login <secret-redacted> ok" },
        { "login password: hunter2 ok", "login <secret-redacted> ok" },
        { "body {\"token\":\"abcd1234\"}", "body {\"<secret-redacted>\"}" },
        { "body {\"refresh_token\" : \"r-1.2\"}", "body {\"<secret-redacted>\"}" },
        { "cookie sessionid", "<secret-redacted>" },
        { "session tas_abcdefghijklmnopqrstuvwxyz", "session <id-redacted>" },
        { "device 3F2504E0-4F89-11D3-9A0C-0305E82C3301", "device <id-redacted>" },
        { "mail jane.doe+x@example.co.uk now", "mail <email-redacted> now" },
        { "from 192.168.1.20 port", "from <ipv4-redacted> port" },
        { "at 12:34:56 sharp", "at <ipv6-redacted> sharp" },
        { "host 2001:db8:0:0:0:0:0:1 up", "host <ipv6-redacted> up" },
        { "open /Users/jane/Documents/a.txt", "open <path-redacted>/Documents/a.txt" },
        { "open /home/jane/notes", "open <path-redacted>/notes" },
        { "open C:\\Users\\jane\\x", "open <path-redacted>\\x" },
        { "read /data/app/file now", "read <path-redacted> now" },
        // A key word is never taken as the value of the one before it, so the secret after it goes.
        { "Authorization: \"token\":\"s3cr3tValue\"", "Authorization: \"<secret-redacted>\"" },
        { "Bearer token: s3cr3tValue", "Bearer <secret-redacted>" },
        { "Bearer Bearer s3cr3tValue", "Bearer Bearer <redacted>" },
        { "bearer\nbearer   s3cr3tValue", "bearer\nBearer <redacted>" },
        { "password: token s3cr3tValue", "password: <secret-redacted>" },
        { "Authorization: token", "<secret-redacted>" },
        // "bearer" with "=" is a keyed secret, not a bearer token "=".
        { "bearer = s3cr3tValue", "<secret-redacted>" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DiagnosticRedaction::redact(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.input;
    }
}

TEST(DiagnosticRedaction, AnUnpairedSurrogateDoesNotTurnItOff)
{
    const QChar high(0xD83D);
    const QChar low(0xDE00);
    const QString replacement(QChar::ReplacementCharacter);
    struct Case {
        QString input;
        QString expected;
    } cases[] = {
        { QStringLiteral("mail jane@example.com token=abc ") + high + QStringLiteral(" end"),
            QStringLiteral("mail <email-redacted> <secret-redacted> ") + replacement + QStringLiteral(" end") },
        { low + QStringLiteral("Bearer abc.def"), replacement + QStringLiteral("Bearer <redacted>") },
        { QStringLiteral("from 10.0.0.1") + high, QStringLiteral("from <ipv4-redacted>") + replacement },
        // A proper pair stays as it is.
        { QString(high) + low + QStringLiteral(" jane@example.com"),
            QString(high) + low + QStringLiteral(" <email-redacted>") },
    };
    for (const auto &c : cases)
        EXPECT_EQ(DiagnosticRedaction::redact(c.input), c.expected) << c.input.toStdString();
}

using DiagnosticLogBufferTest = quorvane::test::DiagnosticsTest;

TEST_F(DiagnosticLogBufferTest, CapturesRedactsAndWritesEverySink)
{
    buffer->add(QStringLiteral("warn"), QStringLiteral("sync"), QStringLiteral("push: mail a@b.io failed"));
    buffer->add(QStringLiteral("fatal"), QStringLiteral("dictation"), QStringLiteral("odd level"));
    buffer->flushSync();

    const auto entries = buffer->snapshot();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].ts, QStringLiteral("2025-03-01T10:20:30.123Z"));
    EXPECT_EQ(entries[0].msg, QStringLiteral("push: mail <email-redacted> failed"));
    EXPECT_EQ(entries[1].level, QStringLiteral("fatal"));

    const auto lines = systemLog.lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].subsystem, QStringLiteral("dev.trelvo.quorvane"));
    EXPECT_EQ(lines[0].category, QStringLiteral("diagnostics"));
    EXPECT_EQ(lines[0].type, SystemLogType::Default);
    EXPECT_EQ(lines[0].text, QStringLiteral("[sync] push: mail <email-redacted> failed"));
    EXPECT_EQ(lines[1].type, SystemLogType::Info);

    EXPECT_EQ(diskLog->recentLines(10), entries);
}

TEST_F(DiagnosticLogBufferTest, RingKeepsTheLatest200InOrderUnderConcurrentWriters)
{
    constexpr int threads = 4;
    constexpr int perThread = 150;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([this, t]() {
            for (int i = 0; i < perThread; ++i)
                buffer->add(QStringLiteral("info"), QStringLiteral("t%1").arg(t), QString::number(i));
        });
    }
    for (auto &w : writers)
        w.join();
    const auto entries = buffer->snapshot();
    ASSERT_EQ(entries.size(), DiagnosticLogBuffer::capacity);
    QHash<QString, int> last;
    for (const auto &e : entries) {
        const int n = e.msg.toInt();
        EXPECT_GT(n, last.value(e.category, -1)) << "entries of one thread out of order";
        last[e.category] = n;
    }
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(last.value(QStringLiteral("t%1").arg(t), perThread - 1), perThread - 1);

    buffer->add(QStringLiteral("info"), QStringLiteral("x"), QStringLiteral("201st"));
    const auto after = buffer->snapshot();
    EXPECT_EQ(after.size(), DiagnosticLogBuffer::capacity);
    EXPECT_EQ(after.front(), entries[1]);
    EXPECT_EQ(after.back().msg, QStringLiteral("201st"));
}

TEST_F(DiagnosticLogBufferTest, VerboseWindowOpensCapturesDebugAndLapsesAfter24Hours)
{
    buffer->add(QStringLiteral("debug"), QStringLiteral("c"), QStringLiteral("dropped"));
    EXPECT_TRUE(buffer->snapshot().isEmpty());

    buffer->setVerbose(true);
    EXPECT_TRUE(buffer->isVerboseActive());
    EXPECT_TRUE(defaults.boolValue(DiagnosticLogBuffer::verboseEnabledKey));
    buffer->add(QStringLiteral("debug"), QStringLiteral("c"), QStringLiteral("kept"));
    ASSERT_EQ(buffer->snapshot().size(), 1);

    // A fresh process inside the window starts at the debug floor.
    makeBuffer();
    buffer->add(QStringLiteral("debug"), QStringLiteral("c"), QStringLiteral("kept again"));
    EXPECT_EQ(buffer->snapshot().size(), 1);

    time.advance(24h + 1s);
    buffer->add(QStringLiteral("debug"), QStringLiteral("c"), QStringLiteral("dropped again"));
    EXPECT_EQ(buffer->snapshot().size(), 1);
    EXPECT_FALSE(defaults.boolValue(DiagnosticLogBuffer::verboseEnabledKey));
    EXPECT_FALSE(buffer->isVerboseActive());

    const auto disk = diskLog->recentLines(10);
    // Window changes go to disk only, unfiltered, with a whole-second time stamp.
    ASSERT_GE(disk.size(), 3);
    EXPECT_EQ(disk.front().msg, QStringLiteral("Verbose diagnostics enabled (24-h window)"));
    EXPECT_EQ(disk.front().ts, QStringLiteral("2025-03-01T10:20:30Z"));
    EXPECT_EQ(disk.back().msg, QStringLiteral("Verbose diagnostics disabled"));
    EXPECT_EQ(disk.back().category, QStringLiteral("diagnostics"));
    for (const auto &line : systemLog.lines())
        EXPECT_FALSE(line.text.contains(QStringLiteral("Verbose diagnostics")));
}

TEST_F(DiagnosticLogBufferTest, ErrorsCarryTheirKindAndTheReporterGetsRedactedText)
{
    struct Reported {
        trelvo::TrelvoLogLevel level;
        QString event;
        QMap<QString, QString> fields;
    };
    std::vector<Reported> reported;
    Log::setReporterSink([&](trelvo::TrelvoLogLevel level, const QString &event, const QMap<QString, QString> &fields) {
        reported.push_back({ level, event, fields });
    });

    Log::error(QStringLiteral("sync"), QStringLiteral("push: token=abc123 refused"),
        ErrorInfo { QStringLiteral("SyncError"), QStringLiteral("Server said no to me@x.org") });
    Log::warn(QStringLiteral("capture"), QStringLiteral("start: no device"));
    Log::info(QStringLiteral("history"), QStringLiteral("load: 3 items"));
    Log::setReporterSink({});

    const auto entries = buffer->snapshot();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].level, QStringLiteral("error"));
    EXPECT_EQ(entries[0].exceptionType, QStringLiteral("SyncError"));
    EXPECT_EQ(entries[0].exceptionMessage, QStringLiteral("Server said no to <email-redacted>"));
    EXPECT_EQ(entries[1].exceptionType, std::nullopt);

    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0].level, trelvo::TrelvoLogLevel::error);
    EXPECT_EQ(reported[0].event, QStringLiteral("push: <secret-redacted> refused"));
    EXPECT_EQ(reported[0].fields, (QMap<QString, QString> { { QStringLiteral("category"), QStringLiteral("sync") } }));
    EXPECT_EQ(reported[1].level, trelvo::TrelvoLogLevel::warning);
}

// A thread still logging at quit may be inside the reporter's sink when the app removes it and
// destroys the reporter: removing the sink must wait for that call to return.
TEST_F(DiagnosticLogBufferTest, RemovingTheReporterSinkWaitsForACallInsideIt)
{
    test::HeldCall call;
    Log::setReporterSink([&](trelvo::TrelvoLogLevel, const QString &event, const QMap<QString, QString> &) {
        if (event == QLatin1String("late: from another thread"))
            call.hold();
    });
    std::thread logger([] { Log::warn(QStringLiteral("test"), QStringLiteral("late: from another thread")); });
    ASSERT_TRUE(call.waitInside());
    auto removal = std::async(std::launch::async, [&] {
        Log::setReporterSink({});
        return call.returned();
    });
    (void)removal.wait_for(300ms); // time for a removal that does not wait to finish early
    call.release();
    EXPECT_TRUE(removal.get()) << "the sink was removed while a call was still inside it";
    logger.join();
}

// A capture check that read "verbose off" must not undo a verbose window the user opened while
// it was deciding: verbose reported on must mean debug entries are captured.
TEST_F(DiagnosticLogBufferTest, VerboseOpenedWhileACaptureCheckDemotesTheFloorStaysOn)
{
    test::HoldingDefaults holding(defaults);
    defaults.setValue(DiagnosticLogBuffer::verboseEnabledKey, true);
    defaults.setValue(DiagnosticLogBuffer::verboseExpiryKey, time.nowSecondsSince1970() + 3600);
    DiagnosticLogBuffer verbose({ &holding, &time, &systemLog, nullptr });
    ASSERT_TRUE(verbose.shouldCapture(QStringLiteral("debug")));

    // Switched off elsewhere: the next check reads "off" and lowers the floor to info...
    defaults.setValue(DiagnosticLogBuffer::verboseEnabledKey, false);
    holding.holdNextRead(DiagnosticLogBuffer::verboseEnabledKey);
    std::thread checker([&] { (void)verbose.shouldCapture(QStringLiteral("info")); });
    ASSERT_TRUE(holding.held.waitInside());
    // ...but the user turns verbose on between that read and the store.
    verbose.setVerbose(true);
    holding.held.release();
    checker.join();

    EXPECT_TRUE(verbose.isVerboseActive());
    EXPECT_TRUE(verbose.shouldCapture(QStringLiteral("debug")));
}

TEST(DiagnosticLogEntry, JsonLeavesAbsentExceptionKeysOutAndRequiresTheRest)
{
    const DiagnosticLogEntry plain { QStringLiteral("t"), QStringLiteral("info"), QStringLiteral("c"),
        QStringLiteral("m"), std::nullopt, std::nullopt };
    EXPECT_EQ(plain.toJsonLine(), QByteArray(R"({"category":"c","level":"info","msg":"m","ts":"t"})"));
    EXPECT_EQ(DiagnosticLogEntry::fromJsonLine(plain.toJsonLine()), plain);
    EXPECT_FALSE(DiagnosticLogEntry::fromJsonLine(R"({"level":"info","category":"c","msg":"m"})").has_value());
    EXPECT_FALSE(DiagnosticLogEntry::fromJsonLine("not json").has_value());
    const auto withError = DiagnosticLogEntry::fromJsonLine(
        R"({"ts":"t","level":"error","category":"c","msg":"m","exceptionType":"E"})");
    ASSERT_TRUE(withError.has_value());
    EXPECT_EQ(withError->exceptionType, QStringLiteral("E"));
    EXPECT_EQ(withError->exceptionMessage, std::nullopt);
}

TEST(DeviceID, CreatedOnceStoredAndRecreatedWhenEmpty)
{
    platform::InMemoryDefaults defaults;
    const QString first = DeviceID::current(defaults);
    EXPECT_EQ(first.size(), 36);
    EXPECT_EQ(first, first.toUpper());
    EXPECT_EQ(DeviceID::current(defaults), first);
    EXPECT_EQ(defaults.stringValue(DeviceID::defaultsKey), first);
    defaults.setValue(DeviceID::defaultsKey, QString());
    const QString second = DeviceID::current(defaults);
    EXPECT_NE(second, first);
    EXPECT_EQ(defaults.stringValue(DeviceID::defaultsKey), second);
}

TEST(Constants, AppVersionFallsBackToZero)
{
    platform::FakeBundleInfo empty;
    EXPECT_EQ(Constants::Identity::appVersion(empty), QStringLiteral("0"));
    platform::FakeBundleInfo bundle({ { QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.4.2") } });
    EXPECT_EQ(Constants::Identity::appVersion(bundle), QStringLiteral("1.4.2"));
}
