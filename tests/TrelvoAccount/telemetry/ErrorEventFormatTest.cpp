/*
 * Pins the error-report formatting helpers: message normalization into stable templates, type-name
 * shortening, frame digests, fingerprints, the per-day install token, grapheme-safe truncation and
 * the JSON encoding of an error batch. Most checks compare against fixed strings or fixed hash
 * texts. Any change to a rule's order, a hash input or a field name therefore shows up here. The
 * batch test decodes the encoded bytes back into JSON and checks field names and values, including
 * which optional fields are left out.
 */
#include "TrelvoAccount/telemetry/ErrorEventFormat.h"
#include "TrelvoAccount/telemetry/ErrorBatch.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace trelvo;
using quorvane::platform::TimePoint;

namespace {

// Builds a time point from whole seconds since the Unix epoch plus milliseconds.
TimePoint at(qint64 secondsSince1970, int ms = 0)
{
    return TimePoint { std::chrono::seconds { secondsSince1970 } + std::chrono::milliseconds { ms } };
}

} // namespace

TEST(ErrorEventFormat, NormalizeMessageTable)
{
    // An absent exceptionType and an empty one are tested apart; both leave a short result as it
    // is.
    struct Case {
        QString message;
        std::optional<QString> exceptionType;
        QString expected;
    } cases[] = {
        { QStringLiteral("Upload failed for ta_9f2K-x at /Users/me/Library/x.json after 15000 ms"), {},
            QStringLiteral("upload failed for <ta_id> at <path> after <n> ms") },
        { QStringLiteral("Mail to Jane.Doe+x@example.co.uk at 2024-05-01T09:30:12.345Z failed"), {},
            QStringLiteral("mail to <email> at <ts> failed") },
        { QStringLiteral("Sync at 2024-05-01 09:30:12+02:00 stalled"), {}, QStringLiteral("sync at <ts> stalled") },
        { QStringLiteral("Record 3F2504E0-4F89-11D3-9A0C-0305E82C3301 missing"), {},
            QStringLiteral("record <uuid> missing") },
        { QStringLiteral("Digest deadbeef0123 mismatch"), {}, QStringLiteral("digest <hex> mismatch") },
        // Eight decimal digits are also hexadecimal digits: the hex rule comes first.
        { QStringLiteral("Code 12345678 returned"), {}, QStringLiteral("code <hex> returned") },
        { QStringLiteral("Code 1234567 returned"), {}, QStringLiteral("code <n> returned") },
        { QStringLiteral("HTTP 500 returned here"), {}, QStringLiteral("http 500 returned here") },
        { QStringLiteral("Windows C:\\Temp\\a.txt and \\\\share\\x, done"), {},
            QStringLiteral("windows <path> and <path>, done") },
        { QStringLiteral("  Many \t spaces\nand\r\nlines  "), {}, QStringLiteral("many spaces and lines") },
        // Short results: completed with the exception type, which keeps its case.
        { QStringLiteral("Bad"), QStringLiteral("URLError"), QStringLiteral("bad URLError") },
        { QStringLiteral("Bad"), {}, QStringLiteral("bad") },
        { QStringLiteral("Bad"), QString(), QStringLiteral("bad") },
        // White space only: nothing is left, so the message comes back lower-cased as given.
        { QStringLiteral("  \t "), {}, QStringLiteral("  \t ") },
        { QStringLiteral("  \t "), QStringLiteral("DecodingError"), QStringLiteral("DecodingError") },
        { QStringLiteral("Long enough message"), QStringLiteral("URLError"), QStringLiteral("long enough message") },
    };
    // Whole ids, paths, emails, timestamps and UUIDs each become one placeholder rather than runs
    // of <n>. Both 15000 and 1234567 become <n>, but the three digits of 500 stay. The text is
    // lower-cased, and each run of spaces, tabs and line breaks becomes one space, with the ends
    // trimmed. A short result gets the exception type appended, while the long enough message in
    // the last row does not.
    for (const auto &c : cases) {
        EXPECT_EQ(ErrorEventFormat::normalizeMessage(c.message, c.exceptionType), c.expected)
            << c.message.toStdString();
    }
}

TEST(ErrorEventFormat, NormalizeMessageWorksOnTextWithAnUnpairedSurrogate)
{
    // 0xD83D is a lone high surrogate with no partner after it.
    const QString message = QStringLiteral("Mail to jane@example.com at 2024-05-01T09:30:12Z failed ") + QChar(0xD83D);
    // The rules still apply to the rest, and the stray surrogate comes out as U+FFFD.
    EXPECT_EQ(ErrorEventFormat::normalizeMessage(message),
        QStringLiteral("mail to <email> at <ts> failed ") + QChar(QChar::ReplacementCharacter));
}

TEST(ErrorEventFormat, TypeNameDropsQualification)
{
    // Both the dot and the double-colon forms of qualification are cut to the last segment; an
    // unqualified name comes back as given.
    EXPECT_EQ(ErrorEventFormat::typeName(QStringLiteral("Foundation.URLError")), QStringLiteral("URLError"));
    EXPECT_EQ(ErrorEventFormat::typeName(QStringLiteral("trelvo::TrelvoError")), QStringLiteral("TrelvoError"));
    EXPECT_EQ(ErrorEventFormat::typeName(QStringLiteral("DiagnosticError")), QStringLiteral("DiagnosticError"));
}

TEST(ErrorEventFormat, FrameDigestIgnoresArgumentsArrowsBlanksAndCase)
{
    const QString reference
        = ErrorEventFormat::computeFrameDigest({ QStringLiteral("main"), QStringLiteral("worker.run") });
    // Twelve hex characters; the expected text is fixed, so it changes only if the digest's input
    // or hash changes.
    EXPECT_EQ(reference, QStringLiteral("4c406db24b69"));
    // Argument lists, an arrow with what follows it, surrounding blanks and letter case are all
    // stripped before hashing, so these frames hash like main and worker.run.
    EXPECT_EQ(ErrorEventFormat::computeFrameDigest(
                  { QStringLiteral("  Main(int, char**) -> 0x1234"), QStringLiteral("\tWorker.Run(a)\t") }),
        reference);

    const QStringList three { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") };
    // Only the first three frames enter the digest: a fourth is ignored, but dropping to two
    // changes it.
    EXPECT_EQ(ErrorEventFormat::computeFrameDigest(three + QStringList { QStringLiteral("d") }),
        ErrorEventFormat::computeFrameDigest(three));
    EXPECT_NE(ErrorEventFormat::computeFrameDigest({ QStringLiteral("a"), QStringLiteral("b") }),
        ErrorEventFormat::computeFrameDigest(three));
}

TEST(ErrorEventFormat, FingerprintHashesAllFieldsJoined)
{
    const QString tmpl = QStringLiteral("upload failed for <ta_id> at <path> after <n> ms");
    // An absent frame digest is passed as {}.
    const QString sync = ErrorEventFormat::fingerprint(
        QStringLiteral("quorvane"), QStringLiteral("mac"), QStringLiteral("warn"), QStringLiteral("sync"), tmpl, {});
    // Sixteen hex characters; every argument is part of the hashed text, so a different category
    // or an added frame digest below changes the result.
    EXPECT_EQ(sync, QStringLiteral("c51c0d1c5f091e18"));
    EXPECT_NE(sync,
        ErrorEventFormat::fingerprint(QStringLiteral("quorvane"), QStringLiteral("mac"), QStringLiteral("warn"),
            QStringLiteral("auth"), tmpl, {}));
    EXPECT_NE(sync,
        ErrorEventFormat::fingerprint(QStringLiteral("quorvane"), QStringLiteral("mac"), QStringLiteral("warn"),
            QStringLiteral("sync"), tmpl, QStringLiteral("4c406db24b69")));
}

TEST(ErrorEventFormat, DailyTokenChangesAtUtcMidnightOnly)
{
    const QString install = QStringLiteral("install-1");
    // 2023-11-14 22:13:20 UTC, then 23:59:59.999, then 00:00:00 the next day.
    const QString day1 = ErrorEventFormat::computeDailyToken(install, at(1'700'000'000));
    EXPECT_EQ(day1, QStringLiteral("97bc238b678b15e0"));
    EXPECT_EQ(ErrorEventFormat::computeDailyToken(install, at(1'700'006'399, 999)), day1);
    EXPECT_EQ(ErrorEventFormat::computeDailyToken(install, at(1'700'006'400)), QStringLiteral("4e30073e63823a84"));
    // The date string is the UTC calendar date of the instant, with no time part.
    EXPECT_EQ(ErrorEventFormat::utcDateString(at(1'700'006'400)), QStringLiteral("2023-11-15"));
    EXPECT_EQ(ErrorEventFormat::dailyTokenTag.size(), 16);
}

TEST(ErrorEventFormat, LeftCharactersNeverSplitsACharacter)
{
    // A limit above the length returns the text whole.
    EXPECT_EQ(ErrorEventFormat::leftCharacters(QStringLiteral("abc"), 5), QStringLiteral("abc"));
    EXPECT_EQ(ErrorEventFormat::leftCharacters(QStringLiteral("abcdef"), 3), QStringLiteral("abc"));
    // An emoji (a surrogate pair) and a letter with a combining accent count as one character each.
    const QString text = QStringLiteral("a\U0001F600e\u0301z");
    // Counting by grapheme, the first two characters are a and the emoji, which takes two UTF-16
    // units; a cut by code units would split the pair.
    EXPECT_EQ(ErrorEventFormat::leftCharacters(text, 2), QStringLiteral("a\U0001F600"));
    // The third character is e with its combining accent, so both code points come together.
    EXPECT_EQ(ErrorEventFormat::leftCharacters(text, 3), QStringLiteral("a\U0001F600e\u0301"));
}

TEST(ErrorEventFormat, BatchEncodingOmitsAbsentOptionalsAndWritesFixedFields)
{
    // Only required fields are set; signed_in and online stay at the entry's defaults, which
    // encode as false and true.
    CoalescedEntry plain;
    plain.fingerprint = QStringLiteral("0123456789abcdef");
    plain.severity = QStringLiteral("warn");
    plain.category = QStringLiteral("sync");
    plain.messageTemplate = QStringLiteral("push: http <n>");
    plain.count = 3;
    plain.firstSeen = at(1'714'555'812, 345);
    // Seven milliseconds must be written zero-padded, as .007.
    plain.lastSeen = at(1'714'555'813, 7);

    CoalescedEntry full = plain;
    full.specId = QStringLiteral("spec-1");
    full.exceptionType = QStringLiteral("URLError");
    full.topFrames = QStringList { QStringLiteral("a"), QStringLiteral("b") };
    full.frameDigest = QStringLiteral("4c406db24b69");
    // Breadcrumb fields are given in the order ts, level, category, msg, as the JSON check below
    // maps them.
    full.breadcrumbs = std::vector<BreadcrumbEntry> { { QStringLiteral("t"), QStringLiteral("info"),
        QStringLiteral("sync"), QStringLiteral("m") } };

    // The positional fields come out below as batch_id, daily_token, app_slug, platform,
    // app_version and os_version, followed by the events in order.
    ErrorBatch batch { QStringLiteral("batch-1"), QStringLiteral("97bc238b678b15e0"), QStringLiteral("quorvane"),
        QStringLiteral("mac"), QStringLiteral("1.2.3"), QStringLiteral("6.1.0"),
        { CoalescedEvent { QStringLiteral("e1"), plain }, CoalescedEvent { QStringLiteral("e2"), full } } };
    // Round-trips the encoded bytes through the JSON parser, so the checks see what a receiver
    // would read.
    const QJsonObject root = QJsonDocument::fromJson(batch.encode()).object();

    EXPECT_EQ(root.value(QStringLiteral("schema_version")).toInt(), 1);
    EXPECT_EQ(root.value(QStringLiteral("batch_id")).toString(), QStringLiteral("batch-1"));
    EXPECT_EQ(root.value(QStringLiteral("daily_token")).toString(), QStringLiteral("97bc238b678b15e0"));
    EXPECT_EQ(root.value(QStringLiteral("app_slug")).toString(), QStringLiteral("quorvane"));
    EXPECT_EQ(root.value(QStringLiteral("platform")).toString(), QStringLiteral("mac"));
    EXPECT_EQ(root.value(QStringLiteral("app_version")).toString(), QStringLiteral("1.2.3"));
    EXPECT_EQ(root.value(QStringLiteral("os_version")).toString(), QStringLiteral("6.1.0"));

    const QJsonArray events = root.value(QStringLiteral("events")).toArray();
    ASSERT_EQ(events.size(), 2);
    const QJsonObject first = events.at(0).toObject();
    // QJsonObject keys come back sorted, so this list is the exact key set of an entry with no
    // optional values: absent optionals are omitted, not written as null.
    EXPECT_EQ(QStringList(first.keys()),
        (QStringList { "category", "client_event_id", "count", "fingerprint", "first_seen", "last_seen",
            "message_template", "online", "severity", "signed_in" }));
    EXPECT_EQ(first.value(QStringLiteral("first_seen")).toString(), QStringLiteral("2024-05-01T09:30:12.345Z"));
    EXPECT_EQ(first.value(QStringLiteral("last_seen")).toString(), QStringLiteral("2024-05-01T09:30:13.007Z"));
    EXPECT_EQ(first.value(QStringLiteral("count")).toInt(), 3);
    EXPECT_EQ(first.value(QStringLiteral("signed_in")), QJsonValue(false));
    EXPECT_EQ(first.value(QStringLiteral("online")), QJsonValue(true));

    const QJsonObject second = events.at(1).toObject();
    EXPECT_EQ(second.value(QStringLiteral("spec_id")).toString(), QStringLiteral("spec-1"));
    EXPECT_EQ(second.value(QStringLiteral("exception_type")).toString(), QStringLiteral("URLError"));
    EXPECT_EQ(second.value(QStringLiteral("top_frames")).toArray(), QJsonArray({ "a", "b" }));
    EXPECT_EQ(second.value(QStringLiteral("frame_digest")).toString(), QStringLiteral("4c406db24b69"));
    EXPECT_EQ(second.value(QStringLiteral("breadcrumbs")).toArray().at(0).toObject(),
        (QJsonObject { { "ts", "t" }, { "level", "info" }, { "category", "sync" }, { "msg", "m" } }));
    // The uptime field is set on neither entry, so it is left out even of the full one.
    EXPECT_FALSE(second.contains(QStringLiteral("session_uptime_seconds")));
}
