/*
 * Checks the platform seams the app builds on, each test standing alone: joining a base address
 * with a path, which addresses count as trusted transport, strict ISO dates and pretty JSON, a
 * fake clock, a sleep that can be cut short, and settings kept in a file. The clock tests move
 * time only through advance and runDue, so nothing waits on the real clock; the settings tests
 * work in the temporary folder TempDirTest gives through filePath.
 */
#include "platform/IsoJson.h"
#include "platform/Scheduler.h"
#include "platform/ServiceEndpoints.h"
#include "platform/fake/FakeTime.h"
#include "platform/fake/InMemoryDefaults.h"
#include "platform/linux/SettingsDefaults.h"
#include "tests/support/RunTask.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

using namespace quorvane::platform;
using namespace std::chrono_literals;

// The slash sits on the base, the path, both or neither, and every case gets exactly one between
// them; a base path such as /v1 is kept and a query passes through.
TEST(JoinUrl, OneSlashBetweenBaseAndPathWhateverEitherCarries)
{
    struct Case {
        const char *base;
        const char *path;
        const char *expected;
    } cases[] = {
        {"https://id.example.com", "/api/geo", "https://id.example.com/api/geo"},
        {"https://id.example.com/", "api/geo", "https://id.example.com/api/geo"},
        {"https://id.example.com/", "/api/geo", "https://id.example.com/api/geo"},
        {"https://id.example.com/v1", "health", "https://id.example.com/v1/health"},
        {"https://id.example.com/v1/", "/health", "https://id.example.com/v1/health"},
        {"https://api.example.com", "/api/quorvane/dictations?limit=200",
         "https://api.example.com/api/quorvane/dictations?limit=200"},
        {"http://127.0.0.1:8080", "api/error-events", "http://127.0.0.1:8080/api/error-events"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(joinUrl(QUrl(QString::fromUtf8(c.base)), QString::fromUtf8(c.path)).toString(),
                  QString::fromUtf8(c.expected))
            << c.base << " + " << c.path;
    }
}

TEST(TrustedTransport, HttpsOrLoopbackOnly)
{
    EXPECT_TRUE(isTrustedTransport(QUrl(QStringLiteral("https://api.example.com"))));
    EXPECT_TRUE(isTrustedTransport(QUrl(QStringLiteral("http://127.0.0.1:4000"))));
    EXPECT_TRUE(isTrustedTransport(QUrl(QStringLiteral("http://localhost:4000"))));
    EXPECT_TRUE(isTrustedTransport(QUrl(QStringLiteral("http://[::1]:4000"))));
    EXPECT_FALSE(isTrustedTransport(QUrl(QStringLiteral("http://api.example.com"))));
    EXPECT_FALSE(isTrustedTransport(QUrl(QStringLiteral("ftp://api.example.com"))));
}

// A date needs a zone, Z or an offset, and nothing around it; the offset is applied, so
// 12:20:30+02:00 is the same instant as 10:20:30Z.
TEST(IsoJson, StrictDateParsing)
{
    struct Case {
        const char *text;
        bool ok;
        qint64 epoch;
    } cases[] = {
        { "2025-03-01T10:20:30Z", true, 1740824430 },
        { "2025-03-01T12:20:30+02:00", true, 1740824430 },
        { "2025-03-01T10:20:30.123Z", true, 1740824430 },
        { "2025-03-01T10:20:30", false, 0 },
        { "2025-03-01", false, 0 },
        { "2025-02-30T10:20:30Z", false, 0 },
        { "2025-03-01T25:20:30Z", false, 0 },
        { " 2025-03-01T10:20:30Z", false, 0 },
        { "2025-03-01T10:20:30Z\n", false, 0 },
        { "", false, 0 },
        // Only instants in the years 1 to 9999 can be written back in the same form.
        { "9999-12-31T23:59:59-01:00", false, 0 },
        { "0001-01-01T00:00:00+00:30", false, 0 },
        { "9999-12-31T23:59:59+01:00", true, 253402297199 },
        { "0001-01-01T00:30:00+00:30", true, -62135596800 },
    };
    // 9999-12-31T23:59:59-01:00 is 00:59:59 UTC in year 10000 and 0001-01-01T00:00:00+00:30 is
    // 23:30 UTC in year 0, so both are refused; the epoch is compared only when the parse
    // succeeded.
    for (const auto &c : cases) {
        const auto parsed = IsoJson::parseDate(QString::fromUtf8(c.text));
        EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
        if (parsed && c.ok) {
            EXPECT_EQ(parsed->toSecsSinceEpoch(), c.epoch) << c.text;
        }
    }
    // The whole-seconds reader refuses the .123 fraction parseDate takes; formatDate writes
    // 1740824430123 ms without its 123 ms, formatDateWithMilliseconds keeps them.
    EXPECT_FALSE(IsoJson::parseDateWholeSeconds(QStringLiteral("2025-03-01T10:20:30.123Z")).has_value());
    EXPECT_EQ(IsoJson::formatDate(QDateTime::fromMSecsSinceEpoch(1740824430123LL, Qt::UTC)),
              QStringLiteral("2025-03-01T10:20:30Z"));
    EXPECT_EQ(IsoJson::formatDateWithMilliseconds(QDateTime::fromMSecsSinceEpoch(1740824430123LL, Qt::UTC)),
              QStringLiteral("2025-03-01T10:20:30.123Z"));
}

TEST(IsoJson, PrettyOutputSortsKeysAndKeepsSlashes)
{
    const QJsonObject object{{QStringLiteral("b"), 1},
                             {QStringLiteral("a"), QJsonArray{QStringLiteral("x/y"), true}},
                             {QStringLiteral("c"), QJsonObject{}}};
    // Keys come out sorted whatever the insertion order, two-space indent and " : " between key
    // and value, the slash unescaped, an empty object as a brace, a blank line and an indented
    // closing brace.
    EXPECT_EQ(IsoJson::encodePretty(object),
              QByteArray("{\n  \"a\" : [\n    \"x/y\",\n    true\n  ],\n  \"b\" : 1,\n  \"c\" : {\n\n  }\n}"));
}

TEST(IsoJson, TextBeginningWithAByteOrderMarkReadsBack)
{
    // Qt's reader drops a U+FEFF that begins a string unless it is written as an escape.
    const QString feff(QChar(0xFEFF));
    const QJsonArray value { feff + QStringLiteral("a"), QJsonObject { { feff, feff } }, QStringLiteral("b") + feff };
    const QByteArray pretty = IsoJson::encodePretty(value);
    EXPECT_EQ(QJsonDocument::fromJson(pretty).array(), value) << pretty.constData();
    // No raw UTF-8 byte order mark may remain, so every U+FEFF, leading, as a key or trailing, is
    // written as an escape.
    EXPECT_FALSE(pretty.contains("\xEF\xBB\xBF"));
}

TEST(FakeTime, RunsTimersInDueOrderWithClockAtDueTime)
{
    FakeTime time;
    const auto start = time.now();
    std::vector<std::pair<int, Duration>> fired;
    time.after(300ms, [&]() { fired.push_back({3, std::chrono::duration_cast<Duration>(time.now() - start)}); });
    time.after(100ms, [&]() { fired.push_back({1, std::chrono::duration_cast<Duration>(time.now() - start)}); });
    const auto repeating = time.every(150ms, [&]() { fired.push_back({2, std::chrono::duration_cast<Duration>(time.now() - start)}); });
    // Advancing 310ms runs the repeating timer at 150ms and 300ms; at 300ms the one-shot made
    // before it runs first.
    time.advance(310ms);
    time.cancel(repeating);
    time.advance(1s);
    // Timers due at the same moment run in the order they were created.
    const std::vector<std::pair<int, Duration>> expected{{1, 100ms}, {2, 150ms}, {3, 300ms}, {2, 300ms}};
    EXPECT_EQ(fired, expected);
    // Run one-shots are gone and the repeating one was cancelled, so nothing fires in the next
    // second and none stay pending.
    EXPECT_EQ(time.pendingCount(), 0u);
}

TEST(CancellableSleep, FinishesOnTimeOrEarlyWhenCancelled)
{
    FakeTime time;
    CancellableSleep sleeper(time);
    std::optional<bool> outcome;
    auto task = [&]() -> QCoro::Task<> { outcome = co_await sleeper.sleep(5s); };
    auto running = task();
    // At 4s of a 5s sleep nothing has resumed; the next second makes it resolve to true.
    time.advance(4s);
    EXPECT_FALSE(outcome.has_value());
    time.advance(1s);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(*outcome);

    CancellableSleep second(time);
    std::optional<bool> cancelled;
    auto task2 = [&]() -> QCoro::Task<> { cancelled = co_await second.sleep(5s); };
    auto running2 = task2();
    // Cancelling before time passes makes the sleep resolve to false, checked once runDue has run
    // what is due.
    second.cancel();
    time.runDue();
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_FALSE(*cancelled);
}

class SettingsDefaultsTest : public quorvane::test::TempDirTest
{
};

TEST_F(SettingsDefaultsTest, RoundTripsTypedValuesAndSignalsChanges)
{
    const QString file = filePath(QStringLiteral("defaults.conf"));
    {
        SettingsDefaults defaults(file);
        // The spy sees one changed signal per setValue, the key as its first argument; ending the
        // scope drops the first instance before the file is reopened, so the types read back as
        // stored.
        QSignalSpy spy(&defaults, &Defaults::changed);
        EXPECT_FALSE(defaults.contains(QStringLiteral("quorvane.hotkey.choice")));
        defaults.setValue(QStringLiteral("quorvane.hotkey.choice"), QStringLiteral("right_option"));
        defaults.setValue(QStringLiteral("dev.trelvo.quorvane.diagnostics.verboseEnabled"), true);
        defaults.setValue(QStringLiteral("dev.trelvo.quorvane.diagnostics.verboseExpiry"), 1234.5);
        ASSERT_EQ(spy.count(), 3);
        EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("quorvane.hotkey.choice"));
    }
    SettingsDefaults reopened(file);
    EXPECT_EQ(reopened.stringValue(QStringLiteral("quorvane.hotkey.choice")), QStringLiteral("right_option"));
    EXPECT_TRUE(reopened.boolValue(QStringLiteral("dev.trelvo.quorvane.diagnostics.verboseEnabled")));
    EXPECT_DOUBLE_EQ(reopened.doubleValue(QStringLiteral("dev.trelvo.quorvane.diagnostics.verboseExpiry")), 1234.5);
    reopened.remove(QStringLiteral("quorvane.hotkey.choice"));
    EXPECT_FALSE(reopened.contains(QStringLiteral("quorvane.hotkey.choice")));
    EXPECT_TRUE(reopened.boolValue(QStringLiteral("missing"), true));
}

// Settings are saved through a temporary file that Qt names itself: the file's name, a dot and six
// letters or digits, as a user may name a copy of the file ("Quorvane.conf.backup"). What a save cut
// short leaves therefore stays, however old, and so does any copy of the user's.
TEST_F(SettingsDefaultsTest, OpeningLeavesEveryFileBesideItAlone)
{
    const QString file = filePath(QStringLiteral("Quorvane.conf"));
    SettingsDefaults(file).setValue(QStringLiteral("quorvane.hotkey.choice"), QStringLiteral("fn"));
    // Writes a settings file holding another hotkey and backdates it, so leftovers both old and
    // fresh are covered.
    const auto leave = [](const QString &path, qint64 ageSeconds) {
        QFile left(path);
        ASSERT_TRUE(left.open(QIODevice::WriteOnly));
        left.write("[General]\nquorvane.hotkey.choice=right_option\n");
        left.flush();
        ASSERT_TRUE(
            left.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-ageSeconds), QFileDevice::FileModificationTime));
    };
    // Two names are shaped like Qt's temporaries, one an hour old and one fresh, beside a user's
    // copy named .backup.
    const QStringList beside { file + QStringLiteral(".Xy12Z9"), file + QStringLiteral(".backup"),
        file + QStringLiteral(".Ab34Cd") };
    leave(beside[0], 3600);
    leave(beside[1], 3600);
    leave(beside[2], 0);

    const SettingsDefaults reopened(file);
    for (const QString &path : beside)
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    // The value is the one saved through the file itself, not the right_option the leftovers hold.
    EXPECT_EQ(reopened.stringValue(QStringLiteral("quorvane.hotkey.choice")), QStringLiteral("fn"));
}
