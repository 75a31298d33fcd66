/*
 * Tests the parsing of the trelvo-deprecation header into endpoint and client notices, and
 * dotted-version comparison. It also tests the evaluation that turns a response's status and
 * notices into an optional TrelvoError, calling a hook with the notices and a logger. The fixture
 * records each hook call, each log entry, and how many log entries existed when the hook ran, so
 * the order of hook and logging can be checked.
 */
#include "TrelvoAccount/client/Semver.h"
#include "TrelvoAccount/client/TrelvoDeprecationHandling.h"
#include "TrelvoAccount/client/TrelvoDeprecationParser.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using namespace trelvo;
using Notice = TrelvoDeprecationNotice;

namespace {

// Expected expiry times are UTC and fall on the hour.
QDateTime utc(int y, int mo, int d, int h = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, 0), QTimeZone::utc());
}

// Wraps a literal as an optional notice field to keep the table rows short.
std::optional<QString> text(const char *value)
{
    return QString::fromUtf8(value);
}

struct LogEntry {
    TrelvoLogLevel level;
    QString event;
    TrelvoLogFields fields;
};

} // namespace

TEST(TrelvoDeprecationParser, ReadsTheHeaderGrammar)
{
    // Commas separate notices and semicolons separate parameters; kinds and names match
    // case-insensitively. Unknown kinds, and client notices without a min-version, give nothing. A
    // value is split at its first '=', so "==2" yields "=2". A later duplicate wins, and empty
    // values are dropped. expires accepts a date or an offset time converted to UTC (10:00+02:00
    // becomes 08:00); fractions, other formats, signed years and bad replacement URLs leave that
    // field unset but keep the notice. Tabs and no-break spaces are trimmed.
    const struct {
        const char *header;
        QList<Notice> expected;
    } cases[] = {
        { "endpoint; replacement=/api/next/sessions/revoke; expires=2027-01-31; reason=retired, client; "
          "min-version=2.4; current=2.6.1",
            { Notice::endpoint(QUrl(QStringLiteral("/api/next/sessions/revoke")), utc(2027, 1, 31), text("retired")),
                Notice::client(QStringLiteral("2.4"), text("2.6.1"), std::nullopt) } },
        { "ENDPOINT; Replacement=/x", { Notice::endpoint(QUrl(QStringLiteral("/x")), std::nullopt, std::nullopt) } },
        { "client; MIN-VERSION=3", { Notice::client(QStringLiteral("3"), std::nullopt, std::nullopt) } },
        { "client; current=1.0", {} },
        { "deprecated; min-version=2", {} },
        { "endpoint; reason=moved, then gone", { Notice::endpoint(std::nullopt, std::nullopt, text("moved")) } },
        { "client; min-version==2", { Notice::client(QStringLiteral("=2"), std::nullopt, std::nullopt) } },
        { "client; =min-version=2", { Notice::client(QStringLiteral("2"), std::nullopt, std::nullopt) } },
        { "client; min-version=1; min-version=2", { Notice::client(QStringLiteral("2"), std::nullopt, std::nullopt) } },
        { "client; min-version=; min-version", {} },
        { "endpoint; expires=2027-01-31T10:00:00+02:00",
            { Notice::endpoint(std::nullopt, utc(2027, 1, 31, 8), std::nullopt) } },
        { "endpoint; expires=2027-01-31T10:00:00.5Z", { Notice::endpoint(std::nullopt, std::nullopt, std::nullopt) } },
        { "endpoint; expires=31.01.2027", { Notice::endpoint(std::nullopt, std::nullopt, std::nullopt) } },
        { "endpoint; expires=-2026-01-01", { Notice::endpoint(std::nullopt, std::nullopt, std::nullopt) } },
        { "endpoint; expires=+2026-01-01", { Notice::endpoint(std::nullopt, std::nullopt, std::nullopt) } },
        { "endpoint; replacement=http://[bad", { Notice::endpoint(std::nullopt, std::nullopt, std::nullopt) } },
        { "\tclient ;\u00a0min-version = 2 \t", { Notice::client(QStringLiteral("2"), std::nullopt, std::nullopt) } },
        { "", {} },
        { " , ,, ", {} },
    };
    // Each row is compared as a whole list, so the count and order of notices both matter.
    for (const auto &c : cases)
        EXPECT_EQ(TrelvoDeprecationParser::parse(QString::fromUtf8(c.header)), c.expected) << c.header;

    // Line breaks are not trimmed, so "client\n" is not the kind "client".
    EXPECT_TRUE(TrelvoDeprecationParser::parse(QStringLiteral("client\n; min-version=2")).isEmpty());
}

TEST(Semver, ComparesDottedVersions)
{
    // Components are compared numerically, and missing ones count as 0 ("1.2" equals "1.2.0").
    // Anything non-numeric counts as 0: "2.0-beta" equals "2.0", " 2" equals "0", and "beta" sorts
    // below 3. Empty components are skipped ("1..2" equals "1.2"). A sign is allowed ("+3" is 3).
    // A value past the signed 64-bit range counts as 0, while the minimum 64-bit value still
    // parses.
    const struct {
        const char *a;
        const char *b;
        int expected;
    } cases[] = {
        { "1.2", "1.2.0", 0 }, { "2.0-beta", "2.0", 0 }, { "1.10", "1.9", 1 }, { "1.2", "1.2.1", -1 },
        { "1.2.3", "1.2.beta", 1 }, { "", "0.0", 0 }, { "+3", "2", 1 }, { "-1", "0", -1 }, { " 2", "0", 0 },
        { "1..2", "1.2", 0 }, { ".1.", "1", 0 }, { "9223372036854775807", "9223372036854775806", 1 },
        { "9223372036854775808", "0", 0 }, // overflow counts as 0
        { "-9223372036854775808", "0", -1 }, { "+", "0", 0 }, { "\u0662", "0", 0 }, // non-ASCII digit
    };
    for (const auto &c : cases) {
        // Every pair is also checked in reverse, so compare must be antisymmetric.
        EXPECT_EQ(Semver::compare(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(Semver::compare(QString::fromUtf8(c.b), QString::fromUtf8(c.a)), -c.expected) << c.b << " vs " << c.a;
    }
}

class DeprecationHandlingTest : public ::testing::Test
{
protected:
    // The endpoint includes a query, and the client version defaults to "2.0"; the status and
    // optional header vary per call.
    std::optional<TrelvoError> evaluate(int status, const char *header = nullptr, const char *clientVersion = "2.0")
    {
        HttpResponse response;
        response.statusCode = status;
        if (header)
            response.headers.append({ "trelvo-deprecation", QByteArray(header) });
        return TrelvoDeprecationHandling::evaluate(
            response, QStringLiteral("/api/app-sessions/refresh?x=1"), QString::fromLatin1(clientVersion),
            [this](const QList<Notice> &notices) {
                hookCalls.append(notices);
                // Captures the log count at hook time, so tests can tell whether the hook ran
                // before logging.
                errorsWhenHookRan = logs.size();
            },
            [this](TrelvoLogLevel level, const QString &event, const TrelvoLogFields &fields) {
                logs.append({ level, event, fields });
            });
    }

    QList<QList<Notice>> hookCalls;
    qsizetype errorsWhenHookRan = -1;
    QList<LogEntry> logs;
};

TEST_F(DeprecationHandlingTest, DemandingClientNoticeRaisesRequiresUpgradeAfterTheHook)
{
    const auto error = evaluate(200, "client; min-version=2.4");
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, TrelvoError::requiresUpgrade(QStringLiteral("2.4")));
    ASSERT_EQ(hookCalls.size(), 1);
    EXPECT_EQ(errorsWhenHookRan, 0); // the hook ran before anything was logged or raised
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(logs[0].level, TrelvoLogLevel::warning);
    EXPECT_EQ(logs[0].event, QStringLiteral("requires_upgrade"));
    // The endpoint field drops the query string, the status is logged as text, and class names the
    // raised error.
    EXPECT_EQ(logs[0].fields,
        (TrelvoLogFields {
            { "endpoint", "/api/app-sessions/refresh" }, { "status", "200" }, { "class", "requiresUpgrade" } }));
}

TEST_F(DeprecationHandlingTest, StatusAndNoticeTable)
{
    // A 426 always gives clientKilled, even when a client notice is present. It carries the
    // replacement of the endpoint notice that has one, here the second. For other statuses, a
    // client notice raises requiresUpgrade only when its min-version is above 2.0, and a 404
    // raises it as well. Endpoint notices alone raise nothing.
    const struct {
        int status;
        const char *header;
        std::optional<TrelvoError> expected;
    } cases[] = {
        { 200, nullptr, std::nullopt },
        { 500, "client; min-version=1.9", std::nullopt },
        { 200, "client; min-version=2.0", std::nullopt },
        { 404, "client; min-version=2.1", TrelvoError::requiresUpgrade(QStringLiteral("2.1")) },
        { 200, "endpoint; replacement=/next", std::nullopt },
        { 200, "client; min-version=1.0, client; min-version=3.0",
            TrelvoError::requiresUpgrade(QStringLiteral("3.0")) },
        { 426, nullptr, TrelvoError::clientKilled() },
        { 426, "client; min-version=9", TrelvoError::clientKilled() },
        { 426, "endpoint; reason=x, endpoint; replacement=https://id.test/v2",
            TrelvoError::clientKilled(QUrl(QStringLiteral("https://id.test/v2"))) },
    };
    for (const auto &c : cases)
        EXPECT_EQ(evaluate(c.status, c.header), c.expected) << c.status << " " << (c.header ? c.header : "");

    logs.clear();
    (void)evaluate(426);
    // A 426 with no header still logs once, at error level.
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(logs[0].level, TrelvoLogLevel::error);
    EXPECT_EQ(logs[0].event, QStringLiteral("client_killed"));
    EXPECT_EQ(logs[0].fields,
        (TrelvoLogFields {
            { "endpoint", "/api/app-sessions/refresh" }, { "status", "426" }, { "class", "clientKilled" } }));
}

TEST_F(DeprecationHandlingTest, HookIsCalledOnlyWithNoticesAndThrowingFormThrows)
{
    (void)evaluate(200, "unknown; x=1");
    // An unknown kind yields no notices, and the hook is not called for an empty list.
    EXPECT_TRUE(hookCalls.isEmpty());
    HttpResponse response;
    response.statusCode = 426;
    // Unlike evaluate, this form throws the error, here for a 426 with no hook and no logger
    // supplied.
    EXPECT_THROW(TrelvoDeprecationHandling::handleDeprecationHeaders(
                     response, QStringLiteral("/x"), QStringLiteral("1"), {}, {}),
        TrelvoError);
}
