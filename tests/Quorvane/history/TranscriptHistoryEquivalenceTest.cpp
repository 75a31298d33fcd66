// The fast file coding and page merge against their straightforward forms (ReferenceHistory.h):
// byte-identical files, identical lists read back, identical merge results.
#include "Quorvane/history/TranscriptHistory.h"
#include "Quorvane/history/TranscriptHistoryCodec.h"

#include "platform/IsoJson.h"
#include "tests/Quorvane/history/ReferenceHistory.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <cmath>
#include <cstring>
#include <limits>

using quorvane::TranscriptHistory;
using quorvane::TranscriptHistoryCodec;
using Item = TranscriptHistory::Item;
namespace reference = quorvane::test::reference;

namespace {

// Milliseconds since the epoch that the first row of the date table reads as. It is the centre of
// the generated dates and the newest time in merge histories.
const qint64 kMay2024 = 1714564800000LL;

// Item equality down to the sign of a zero duration, in which a NaN duration equals itself.
bool same(const Item &a, const Item &b)
{
    // Compares the bit patterns, so 0.0 and -0.0 differ. Any two NaNs count as equal whatever
    // their bits, since NaN never equals itself by ==.
    const bool durations = std::memcmp(&a.durationSeconds, &b.durationSeconds, sizeof(double)) == 0
        || (std::isnan(a.durationSeconds) && std::isnan(b.durationSeconds));
    // The time spec is compared as well, because QDateTime equality compares instants only, and a
    // reader that gives UTC where the reference keeps an offset would otherwise pass.
    return a.id == b.id && a.text == b.text && a.createdAt == b.createdAt
        && a.createdAt.timeSpec() == b.createdAt.timeSpec() && durations && a.remoteID == b.remoteID
        && a.deviceLabel == b.deviceLabel && a.favorite == b.favorite;
}

// Returns an AssertionResult so a failure names the first differing index and both texts, instead
// of only true or false.
testing::AssertionResult sameLists(const QList<Item> &a, const QList<Item> &b)
{
    if (a.size() != b.size())
        return testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!same(a[i], b[i]))
            return testing::AssertionFailure()
                << "items differ at " << i << ": " << a[i].text.toStdString() << " / " << b[i].text.toStdString();
    }
    return testing::AssertionSuccess();
}

// Wraps a seeded QRandomGenerator so every run draws the same cases and a failing round can be
// rerun.
class Random
{
public:
    explicit Random(quint32 seed)
        : m_random(seed)
    { }

    // Uniform in [0, n); callers never pass an empty range.
    int below(int n) { return int(m_random.bounded(n)); }
    double uniform(double lowest, double highest) { return lowest + m_random.generateDouble() * (highest - lowest); }
    // True in `percent` out of 100 draws.
    bool chance(int percent) { return below(100) < percent; }
    template <typename T> const T &pick(const QList<T> &list) { return list[below(int(list.size()))]; }

    // Text with everything a writer must escape or encode.
    QString text(int maxUnits)
    {
        // Quote, backslash, slash, control and delete units, a precomposed and a decomposed
        // accent, a supplementary character, and single units a writer must handle on their own,
        // lone surrogate halves among them.
        static const QList<QString> pieces { QStringLiteral("a"), QStringLiteral("Hello "), QStringLiteral("\""),
            QStringLiteral("\\"), QStringLiteral("/"), QString(QChar(0)), QString(QChar(0x1f)),
            QStringLiteral("\n\t\r\b\f"), QString(QChar(0x7f)), QStringLiteral("é"), QStringLiteral("e\u0301"),
            QStringLiteral("ß"), QString(QChar(0x2028)), QString(QChar(0xFEFF)), QString(QChar(0xFFFE)),
            QStringLiteral("中文"), QStringLiteral("\U0001F600"), QString(QChar(0xD800)), QString(QChar(0xDC00)),
            QString(QChar(0xDBFF)) };
        QString out;
        // The count is of pieces, not units, and a piece can be several units, so text(12) can
        // hold well over 12 units.
        const int count = below(maxUnits + 1);
        for (int i = 0; i < count; ++i)
            out += pick(pieces);
        return out;
    }

    double number()
    {
        // Eight equally likely shapes: small integers, eighths, scaled 53-bit mantissas, raw bit
        // patterns, fixed edge values, shifted 64-bit integers, and (cases 6 and 7) everyday
        // durations from 1 to 60.999.
        switch (below(8)) {
        case 0:
            return double(below(100));
        case 1:
            return below(1000) / 8.0;
        case 2:
            // Shifting out 11 bits leaves 53, the width of a double's mantissa, so the value is
            // exact before ldexp scales it by 2 to a power from -60 to 59.
            return std::ldexp(double(m_random.generate64() >> 11), below(120) - 60);
        case 3: {
            double value;
            const quint64 bits = m_random.generate64();
            std::memcpy(&value, &bits, sizeof value);
            // Random bits can form NaN or infinity; these are replaced by 1.5 here, because the
            // writer test sets non-finite values on purpose and separately.
            return std::isfinite(value) ? value : 1.5;
        }
        case 4:
            return pick(QList<double> { -0.0, 1e15, 1e16, 1e21, 9007199254740992.0, 9007199254740993.0, 0.1, 5e-324,
                -4.25, 123456789012345678.0 });
        case 5:
            // An arithmetic shift of a random signed 64-bit value by 0 to 63 gives integers of
            // every size, down to 0 or -1, many too large for a double to hold exactly.
            return double(qint64(m_random.generate64()) >> below(64));
        default:
            return 1.0 + below(60000) / 1000.0;
        }
    }

    QDateTime date()
    {
        qint64 msecs = 0;
        switch (below(10)) {
        case 0: // anywhere in years 1 to 9999
            // The two bounds are the whole-second range the comment calls years 1 to 9999. The
            // millisecond part adds 0 to 999.
            msecs = qint64(uniform(-62135596800.0, 253402300799.0)) * 1000 + below(1000);
            break;
        case 1: // at the edges of that range
            // Each edge is moved by -1000, 0 or +1000 ms, giving values one second inside, at, and
            // outside the range.
            msecs = pick(QList<qint64> { -62135596800000LL, 253402300799000LL, 253402300799999LL }) + below(3) * 1000
                - 1000;
            break;
        case 2: // outside it
            msecs = pick(QList<qint64> { -62135596801000LL, 253402300800000LL, -100000000000000LL, 300000000000000LL });
            break;
        default:
            // Within ±1e11 ms (about 3.2 years) of the centre: the common case.
            msecs = kMay2024 + qint64(uniform(-1e11, 1e11));
        }
        // Local time one time in four, a fixed offset one in four, and UTC the other half.
        switch (below(4)) {
        case 0:
            return QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime);
        case 1:
            // (0..48 − 24) × 1800 seconds gives offsets from −12:00 to +12:00 in half-hour steps.
            return QDateTime::fromMSecsSinceEpoch(msecs, Qt::OffsetFromUTC, (below(49) - 24) * 1800);
        default:
            return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
        }
    }

    Item item()
    {
        Item item;
        // A null id now and then tests how both writers render it.
        item.id = chance(5) ? QUuid() : QUuid::createUuid();
        item.text = text(12);
        item.createdAt = date();
        item.durationSeconds = number();
        // Optional fields are present about half the time, so both written and left-out keys
        // occur.
        if (chance(50))
            item.remoteID = text(3);
        if (chance(50))
            item.deviceLabel = text(3);
        item.favorite = chance(30);
        return item;
    }

private:
    QRandomGenerator m_random;
};

// Every round's file must be byte-identical to the reference encoder's, and the two ok flags must
// agree.
TEST(TranscriptHistoryEquivalence, WriterGivesTheGenericPrintersBytes)
{
    Random random(1);
    for (int round = 0; round < 3000; ++round) {
        QList<Item> items;
        const int count = random.below(6);
        for (int i = 0; i < count; ++i)
            items.append(random.item());
        // In about 3% of rounds the last item gets a NaN or infinite duration, or an invalid date,
        // values the writers may refuse. The ok flags are compared on these too.
        if (random.chance(3) && !items.isEmpty())
            items.last().durationSeconds = random.chance(50) ? std::numeric_limits<double>::quiet_NaN()
                                                             : std::numeric_limits<double>::infinity();
        if (random.chance(3) && !items.isEmpty())
            items.last().createdAt = QDateTime();
        bool ok = false;
        bool referenceOk = false;
        const QByteArray bytes = TranscriptHistory::encode(items, &ok);
        ASSERT_EQ(bytes, reference::encode(items, &referenceOk)) << "round " << round;
        ASSERT_EQ(ok, referenceOk) << "round " << round;
    }
}

// Files come from the reference encoder. The fast common-form reader may decline a file; when it
// answers, the reference must have read the same list. The full decode must always agree with the
// reference.
TEST(TranscriptHistoryEquivalence, ReaderReadsWhatTheDocumentReaderReads)
{
    // Files the app wrote: the direct reader takes nearly all of them.
    Random random(2);
    int direct = 0;
    for (int round = 0; round < 2000; ++round) {
        QList<Item> items;
        const int count = random.below(5);
        for (int i = 0; i < count; ++i)
            items.append(random.item());
        bool ok = false;
        const QByteArray bytes = reference::encode(items, &ok);
        // A list the reference would not write yields no file, so there is nothing to read back.
        if (!ok)
            continue;
        const auto expected = reference::decode(bytes);
        const auto fast = TranscriptHistoryCodec::decodeCommonForm(bytes);
        // An empty optional here means the fast path stepped aside, not that the file is bad.
        if (fast) {
            ++direct;
            ASSERT_TRUE(expected.has_value()) << bytes.toStdString();
            ASSERT_TRUE(sameLists(*fast, *expected)) << bytes.toStdString();
        }
        const auto decoded = TranscriptHistory::decode(bytes);
        ASSERT_EQ(decoded.has_value(), expected.has_value()) << bytes.toStdString();
        if (decoded) {
            ASSERT_TRUE(sameLists(*decoded, *expected)) << bytes.toStdString();
        }
    }
    // Most written files must take the fast path, or it would speed up almost nothing.
    EXPECT_GT(direct, 1500);
}

// The reader takes plain ASCII a block at a time: whatever needs a closer look (a quote, an escape,
// a control character, UTF-8, damage) must be noticed wherever in a block it falls.
TEST(TranscriptHistoryEquivalence, ReaderAgreesWhereverInALongTextASpecialByteFalls)
{
    // Escapes, multi-byte UTF-8, a byte-order mark, control bytes, malformed UTF-8, bad escapes
    // and a bare quote: each must be noticed wherever it falls.
    const QList<QByteArray> specials { "\\\"", "\\\\", "\\n", "\\u00e9", "\\ud83d\\ude00", "\\uFEFF", "\\/", "\xc3\xa9",
        "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "\xef\xbb\xbf", "\x7f", "\x01", "\t", "\xc3", "\xc0\x80", "\xed\xa0\x80",
        "\xf4\x90\x80\x80", "\x80", "\\x", "\\u12", "\"" };
    for (const QByteArray &special : specials) {
        // The special sequence slides through every offset from 0 to 39, with trailing runs either
        // side of 16 bytes, so it lands at every position a block scan could split.
        for (int before = 0; before < 40; ++before) {
            for (const int after : { 0, 1, 15, 16, 17, 40 }) {
                const QByteArray text = QByteArray(before, 'a') + special + QByteArray(after, 'b');
                // Only the text varies; the other fields are fixed and valid, so any disagreement
                // comes from the text.
                const QByteArray document = R"([{"createdAt":"2024-05-01T12:00:00Z","durationSeconds":4.5,)"
                                            R"("id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","text":")"
                    + text + R"("}])";
                // Both readers must agree on acceptance, and on the list whenever they accept.
                const auto expected = reference::decode(document);
                const auto decoded = TranscriptHistory::decode(document);
                ASSERT_EQ(decoded.has_value(), expected.has_value()) << document.toStdString();
                if (decoded) {
                    ASSERT_TRUE(sameLists(*decoded, *expected)) << document.toStdString();
                }
            }
        }
    }
}

TEST(TranscriptHistoryEquivalence, ReaderAgreesOnOddAndDamagedFiles)
{
    // A full valid record, used as the base for whitespace, framing and field-level edits.
    const QByteArray item = R"({"createdAt":"2024-05-01T12:00:00Z","durationSeconds":4.5,"favorite":true,)"
                            R"("id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","remoteID":"r1","text":"hi"})";
    // Framing cases: trailing whitespace or junk, leading whitespace, a byte-order mark, empty
    // arrays, an object, empty input, two items and a trailing comma.
    QList<QByteArray> documents {
        "[" + item + "]",
        "[" + item + "] ",
        "[" + item + "]  ",
        "[" + item + "]\n",
        "[" + item + "]x",
        " \t\r\n[" + item + "]",
        "\xef\xbb\xbf[" + item + "]",
        "[]",
        "[ ]",
        "{}",
        "",
        "[" + item + "," + item + "]",
        "[" + item + ",]",
    };
    // QByteArray::replace changes every occurrence. The ":" edit, for example, also changes the
    // colons inside the date string, not only those between keys and values.
    const auto variant = [&](const char *from, const char *to) {
        QByteArray copy = item;
        copy.replace(from, to);
        return "[" + copy + "]";
    };
    // Each pair replaces text in the base record: number forms, wrong types, escapes and raw bytes
    // in strings, duplicate and unknown keys, id spellings, and date forms at and beyond the
    // edges.
    const QList<std::pair<const char *, const char *>> edits {
        { "4.5", "4" },
        { "4.5", "4.0" },
        { "4.5", "-0" },
        { "4.5", "-0.0" },
        { "4.5", "1." },
        { "4.5", ".5" },
        { "4.5", "45e-1" },
        { "4.5", "1E5" },
        { "4.5", "1e400" },
        { "4.5", "1e-400" },
        { "4.5", "01" },
        { "4.5", "-" },
        { "4.5", "123456789012345678901234567890" },
        { "4.5", "0.1000000000000000055511151231257827" },
        { "4.5", "\"4.5\"" },
        { "4.5", "null" },
        { "true", "null" },
        { "true", "1" },
        { "true", "\"true\"" },
        { "\"r1\"", "null" },
        { "\"r1\"", "7" },
        { "\"hi\"", "\"h\\u0069\"" },
        { "\"hi\"", "\"\\ud83d\\ude00\"" },
        { "\"hi\"", "\"\\uD800\"" },
        { "\"hi\"", "\"\\u00E9\\/\\b\\f\\n\\r\\t\\\"\\\\\"" },
        { "\"hi\"", "\"\x01\"" },
        { "\"hi\"", "\"\xc3\xa9\"" },
        { "\"hi\"", "\"\xc0\x80\"" },
        { "\"hi\"", "\"\xed\xa0\x80\"" },
        { "\"hi\"", "\"\xef\xbf\xbe\"" },
        { "\"hi\"", "\"\xf4\x90\x80\x80\"" },
        { "\"hi\"", "\"\xef\xbb\xbfx\"" },
        { "\"hi\"", "\"\xef\xbb\xbf\\n\xef\xbb\xbf\"" },
        { "\"hi\"", "\"\\x\"" },
        { "\"hi\"", "\"\\u12\"" },
        { "\"id\"", "\"i\\u0064\"" },
        { "\"favorite\":true,", "\"favorite\":true,\"favorite\":false," },
        { "\"favorite\":true,", "" },
        { "\"favorite\":true,", "\"extra\":[1],\"other\":{\"a\":1}," },
        { "\"favorite\":true,", "\"extra\":\"x\"," },
        { "\"favorite\":true,", "\"extra\":1e400," },
        { "\"text\":\"hi\"", "\"text\":\"hi\",\"text\":\"ho\"" },
        { "e621e1f8", "E621E1F8" },
        { "e621e1f8", "e621e1fg" },
        { "-0c247a3e6e5f", "-0c247a3e6e5f\\n" },
        { "\"e621e1f8-c36c-495a-93fc-0c247a3e6e5f\"", "\"{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}\"" },
        { "12:00:00Z", "12:00:00z" },
        { "T12", "t12" },
        { "12:00:00Z", "14:00:00+02:00" },
        { "12:00:00Z", "12:00:00.5Z" },
        { "12:00:00Z", "12:00:00" },
        { "12:00:00Z", "12:00:00Z\\n" },
        { "12:00:00Z", "24:00:00Z" },
        { "12:00:00Z", "12:00:60Z" },
        { "12:00:00Z", "12:00:00+24:00" },
        { "2024-05-01", "0000-01-01" },
        { "2024-05-01T12:00:00Z", "0001-01-01T00:30:00+01:00" },
        { "2024-05-01T12:00:00Z", "9999-12-31T23:30:00-01:00" },
        { "2024-05-01", "2023-02-29" },
        { "2024-05-01", "2024-02-29" },
        { "2024-05-01", "2100-02-29" },
        { ":", " : " },
        { ",", " ,\n " },
    };
    for (const auto &[from, to] : edits)
        documents.append(variant(from, to));

    // Damage at random places: bytes replaced, dropped or repeated.
    QRandomGenerator random(3);
    // The explicit length 5 keeps the embedded zero byte, which the C-string constructor alone
    // would stop at.
    const QByteArray noise = QByteArray("\"\\ \n,:{}[]0-.eE+ntfu") + QByteArray("\x01\x80\xc3\xff\x00", 5);
    for (int round = 0; round < 3000; ++round) {
        // Two items, so damage can fall in either record or in the comma between them.
        QByteArray copy = "[" + item + "," + item + "]";
        // One to three edits: replace a byte with noise, drop 1 to 3 bytes, or insert up to 6
        // bytes copied from elsewhere in the same document.
        for (int edits = 1 + int(random.bounded(3)); edits > 0; --edits) {
            const qsizetype at = random.bounded(copy.size());
            switch (random.bounded(3)) {
            case 0:
                copy[at] = noise[random.bounded(noise.size())];
                break;
            case 1:
                copy.remove(at, 1 + random.bounded(3));
                break;
            default:
                copy.insert(at, copy.mid(random.bounded(copy.size()), 1 + random.bounded(6)));
            }
        }
        documents.append(copy);
    }

    // The same acceptance-and-content rule is applied to the fixed cases, the edits and the random
    // damage alike.
    for (const QByteArray &document : documents) {
        const auto expected = reference::decode(document);
        const auto decoded = TranscriptHistory::decode(document);
        ASSERT_EQ(decoded.has_value(), expected.has_value()) << document.toStdString();
        if (decoded) {
            ASSERT_TRUE(sameLists(*decoded, *expected)) << document.toStdString();
        }
    }
}

TEST(TranscriptHistoryEquivalence, DateReaderTakesOnlyWhatTheStrictParserTakes)
{
    struct Row {
        const char *text;
        std::optional<qint64> msecs;
    };
    // Offsets are applied before the year check. "0001-01-01T01:00:00+01:00" is exactly the first
    // UTC instant of year 1 and is taken, while the 00:30 form falls half an hour earlier and is
    // refused.
    const Row rows[] = {
        { "2024-05-01T12:00:00Z", kMay2024 },
        { "2024-05-01t12:00:00z", kMay2024 },
        { "2024-05-01T14:00:00+02:00", kMay2024 },
        { "2024-05-01T10:30:00-01:30", kMay2024 },
        { "2024-05-01T12:00:00-00:00", kMay2024 },
        { "2024-02-29T00:00:00Z", 1709164800000LL },
        { "2000-02-29T00:00:00Z", 951782400000LL },
        { "1969-12-31T23:59:59Z", -1000 },
        { "0001-01-01T00:00:00Z", -62135596800000LL },
        { "9999-12-31T23:59:59Z", 253402300799000LL },
        { "0001-01-01T01:00:00+01:00", -62135596800000LL },
        { "2023-02-29T00:00:00Z", std::nullopt },
        { "2100-02-29T00:00:00Z", std::nullopt },
        { "0000-01-01T00:00:00Z", std::nullopt },
        { "0001-01-01T00:30:00+01:00", std::nullopt }, // before year 1 in UTC
        { "9999-12-31T23:30:00-01:00", std::nullopt }, // after year 9999 in UTC
        { "2024-05-01T12:00:00Z\n", std::nullopt },
        { "2024-05-01T12:00:00.5Z", std::nullopt },
        { "2024-05-01T12:00:00", std::nullopt },
        { "2024-05-01 12:00:00Z", std::nullopt },
        { "2024-05-01T24:00:00Z", std::nullopt },
        { "2024-05-01T12:60:00Z", std::nullopt },
        { "2024-05-01T12:00:60Z", std::nullopt },
        { "2024-05-01T12:00:00+24:00", std::nullopt },
        { "2024-05-01T12:00:00+02:60", std::nullopt },
        { "2024-05-01T12:00:00+0200", std::nullopt },
        { "2024-13-01T12:00:00Z", std::nullopt },
        { "2024-05-00T12:00:00Z", std::nullopt },
        { "+2024-05-01T12:00:00Z", std::nullopt },
        { "2024-05-01T1:00:00Z", std::nullopt },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(TranscriptHistoryCodec::parseDate(row.text), row.msecs);
        // An accepted row must also be accepted by the strict platform parser, at the same
        // instant.
        if (row.msecs) {
            const auto strict = quorvane::platform::IsoJson::parseDateWholeSeconds(QString::fromLatin1(row.text));
            ASSERT_TRUE(strict.has_value());
            EXPECT_EQ(strict->toMSecsSinceEpoch(), *row.msecs);
        }
    }

    // Random dates and offsets, whole and damaged: whatever the direct reader takes, the strict
    // parser takes as the same instant, and it takes every valid date of years 1 to 9999.
    QRandomGenerator random(4);
    const QByteArray noise("0123456789-:TtZz+. \n", 20);
    int taken = 0;
    for (int round = 0; round < 20000; ++round) {
        // Seconds drawn uniformly over the year 1 to 9999 range, in UTC.
        const qint64 seconds = qint64(-62135596800.0 + random.generateDouble() * (253402300799.0 + 62135596800.0));
        const QDateTime date = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
        // Half-hour offsets up to ±12 hours, plus 59 minutes one time in four, so odd minute
        // fields such as 00:59 occur.
        const int offset = (int(random.bounded(48)) - 24) * 1800 + (random.bounded(4) == 0 ? 59 * 60 : 0);
        QByteArray text = date.toOffsetFromUtc(offset).toString(Qt::ISODate).toLatin1();
        const bool damaged = random.bounded(3) == 0;
        // A third of the texts get one byte replaced; the noise byte may equal the original,
        // leaving the text whole.
        if (damaged)
            text[random.bounded(text.size())] = noise[random.bounded(noise.size())];
        const auto fast = TranscriptHistoryCodec::parseDate(text);
        const auto strict = quorvane::platform::IsoJson::parseDateWholeSeconds(QString::fromLatin1(text));
        // The rule runs one way: whatever the fast parser takes, the strict one must take as the
        // same instant. The strict parser may take more.
        if (fast) {
            ++taken;
            ASSERT_TRUE(strict.has_value()) << text.toStdString();
            ASSERT_EQ(strict->toMSecsSinceEpoch(), *fast) << text.toStdString();
        }
        const int localYear = date.toOffsetFromUtc(offset).date().year();
        // Every undamaged text whose local year is 1 to 9999 must be taken. Example:
        // 9999-12-31T23:30Z written at +01:00 reads as year 10000, so it is not required.
        if (!damaged && localYear >= 1 && localYear <= 9999) {
            ASSERT_TRUE(fast.has_value()) << text.toStdString();
        }
    }
    // Confirms that most rounds exercise the agreement check, not just the refusals.
    EXPECT_GT(taken, 10000);
}

// --- Merging a page -----------------------------------------------------------------------------

class MergeCases
{
public:
    explicit MergeCases(quint32 seed)
        : m_random(seed)
    { }

    // Up to 39 items whose times step back from the centre, so the list runs newest first. Steps
    // of 0 and near 5000 ms give equal and nearly equal times.
    QList<Item> history()
    {
        QList<Item> items;
        qint64 time = kMay2024;
        const int count = m_random.below(40);
        for (int i = 0; i < count; ++i) {
            time -= m_random.pick(m_steps);
            Item item;
            item.id = QUuid::createUuid();
            item.text = m_random.pick(m_texts);
            item.createdAt = QDateTime::fromMSecsSinceEpoch(time, Qt::UTC);
            item.durationSeconds = m_random.pick(m_durations);
            if (m_random.chance(40))
                item.remoteID = m_random.pick(m_remoteIDs);
            if (m_random.chance(50))
                item.deviceLabel = QStringLiteral("Desk");
            item.favorite = m_random.chance(30);
            items.append(item);
        }
        // Now and then a list out of order: the record-by-record path.
        if (m_random.chance(10) && items.size() > 1)
            std::swap(items[0], items[m_random.below(int(items.size()))]);
        // Remote IDs come from the same pool of eight the page uses, so ids collide between
        // history and page.
        return items;
    }

    // Up to 24 records. Most sit near an existing item, often with its text, with time offsets
    // around ±5000 ms and nudged durations, so they may or may not match it.
    QList<Item> page(const QList<Item> &history)
    {
        QList<Item> records;
        const int count = m_random.below(25);
        for (int i = 0; i < count; ++i) {
            Item record;
            record.id = QUuid::createUuid();
            const bool nearItem = !history.isEmpty() && m_random.chance(70);
            const Item *base = nearItem ? &history[m_random.below(int(history.size()))] : nullptr;
            record.text = base && m_random.chance(70) ? base->text : m_random.pick(m_texts);
            // A record not near any item lands within about 28 hours before the centre.
            const qint64 around = base ? base->createdAt.toMSecsSinceEpoch() : kMay2024 - m_random.below(100000000);
            record.createdAt = QDateTime::fromMSecsSinceEpoch(around + m_random.pick(m_offsets), Qt::UTC);
            // A NaN base duration stays NaN after any offset, so records near such items carry NaN
            // too.
            record.durationSeconds = (base ? base->durationSeconds : 3.0) + m_random.pick(m_durationOffsets);
            // Records almost always carry a remote ID, as pages from the service would.
            if (!m_random.chance(5))
                record.remoteID = m_random.pick(m_remoteIDs);
            if (m_random.chance(50))
                record.deviceLabel = QStringLiteral("Phone");
            record.favorite = m_random.chance(50);
            records.append(record);
        }
        return records;
    }

private:
    Random m_random;
    const QList<qint64> m_steps { 0, 0, 1000, 2500, 4999, 5000, 5001, 7000, 60000 };
    const QList<qint64> m_offsets { 0, 0, 1, -1, 4999, -5000, 5000, 5001, -5001, 3000, 100000 };
    const QList<double> m_durations { 1.0, 3.0, 3.5, 5.0, std::numeric_limits<double>::quiet_NaN() };
    const QList<double> m_durationOffsets { 0.0, 0.0, 2.0, -2.0, 2.001, -1.5, 10.0 };
    const QList<QString> m_texts { QStringLiteral("hello"), QStringLiteral("h\u00E9llo"), QStringLiteral("he\u0301llo"),
        QStringLiteral("x"), QStringLiteral("hello world") };
    const QList<QString> m_remoteIDs { QStringLiteral("r1"), QStringLiteral("r2"), QStringLiteral("r3"),
        QStringLiteral("r4"), QStringLiteral("r5"), QStringLiteral("r6"), QStringLiteral("r7"), QStringLiteral("r8") };
};

// The same history is merged with the same page by mergeInto and by the record-by-record
// reference. The changed flags and the resulting lists must match.
TEST(TranscriptHistoryEquivalence, PageMergeEqualsMergingRecordByRecord)
{
    MergeCases cases(5);
    int inserted = 0;
    int adopted = 0;
    for (int round = 0; round < 5000; ++round) {
        const QList<Item> history = cases.history();
        const QList<Item> page = cases.page(history);
        TranscriptHistory::ItemList fast = history;
        QList<Item> slow = history;
        const bool fastChanged = TranscriptHistory::mergeInto(fast, page);
        const bool slowChanged = reference::merge(slow, page);
        ASSERT_EQ(fastChanged, slowChanged) << "round " << round;
        ASSERT_TRUE(sameLists(fast.toList(), slow)) << "round " << round;
        // Counts rounds in which the merge added items.
        inserted += fast.size() > history.size();
        for (const Item &before : history) {
            // Counts history items without a remote ID that come out under the same id with one,
            // that is, items that adopted a page record's ID.
            adopted += !before.remoteID && std::any_of(fast.begin(), fast.end(), [&](const Item &after) {
                return after.id == before.id && after.remoteID;
            });
        }
    }
    // Both paths, inserting and adopting, must occur often, so the equivalence is checked on each.
    EXPECT_GT(inserted, 1000);
    EXPECT_GT(adopted, 300);
}

} // namespace
