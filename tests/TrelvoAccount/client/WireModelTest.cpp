/*
 * Checks how the client's models are read from and written to JSON. It covers the strict internet
 * date reader and writer in TrelvoJSON, the session reply TasResponse with its required and
 * optional keys, TrelvoAccount's provider list and identifier form, and StoredSession's round
 * trip. Most tests build a body by hand or through tasJson, decode it with TrelvoJSON::decode,
 * then compare fields or expect TrelvoDecodingError. The helper utc builds the expected instants,
 * and tasJson builds the reply variants by dropping a key or rewriting the serialised text.
 */
#include "TrelvoAccount/client/StoredSession.h"
#include "TrelvoAccount/client/TasResponse.h"
#include "TrelvoAccount/client/TrelvoAccount.h"
#include "TrelvoAccount/client/TrelvoJSON.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTimeZone>

using namespace trelvo;

namespace {

// Pins the instant to UTC, so comparing it with a parsed date does not depend on the time zone of
// the machine running the test.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
}

// Builds a compact reply holding eight keys. remove names one key to drop before serialising.
// replace is "old|new" text that is swapped into the serialised bytes, which lets a case change a
// value's type or write a literal null.
QByteArray tasJson(const QString &replace = {}, const QString &remove = {})
{
    QJsonObject object {
        { QStringLiteral("ok"), true },
        { QStringLiteral("tas"), QStringLiteral("tas_1") },
        { QStringLiteral("session_token"), QStringLiteral("st") },
        { QStringLiteral("expires_in"), 3600 },
        { QStringLiteral("expires_at"), QStringLiteral("2027-01-31T10:00:00Z") },
        { QStringLiteral("trelvo_account_id"), QStringLiteral("ta_1") },
        { QStringLiteral("email"), QStringLiteral("a@b.test") },
        { QStringLiteral("app_slug"), QStringLiteral("quorvane") },
    };
    // Dropping the key from the object, before serialising, leaves it absent rather than null.
    if (!remove.isEmpty())
        object.remove(remove);
    // Compact output has no spaces after colons, and the replace patterns such as "ok":true depend
    // on that.
    QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // The replace text must contain a '|', because parts[1] is read unchecked. QByteArray::replace
    // rewrites every occurrence of the old text, not only the first.
    if (!replace.isEmpty()) {
        const auto parts = replace.split(QLatin1Char('|'));
        json.replace(parts[0].toUtf8(), parts[1].toUtf8());
    }
    return json;
}

} // namespace

// parseInternetDate accepts a date and time with a "T" and either Z or a ±hh:mm offset, and
// returns the instant in UTC. For example, 10:00+02:00 becomes 08:00Z and 10:00-01:30 becomes
// 11:30Z. A fraction of any length is cut to milliseconds, so .123456 gives 123 ms.
TEST(TrelvoJSON, DatesAreStrictInternetDateTimes)
{
    // A nullopt expectation means the text must be refused.
    const struct {
        const char *text;
        std::optional<QDateTime> expected;
    } cases[] = {
        { "2027-01-31T10:00:00Z", utc(2027, 1, 31, 10, 0, 0) },
        { "2027-01-31T10:00:00.000Z", utc(2027, 1, 31, 10, 0, 0) },
        { "2027-01-31T10:00:00.5Z", utc(2027, 1, 31, 10, 0, 0, 500) },
        { "2027-01-31T10:00:00.123456Z", utc(2027, 1, 31, 10, 0, 0, 123) },
        { "2027-01-31T10:00:00+02:00", utc(2027, 1, 31, 8, 0, 0) },
        { "2027-01-31T10:00:00-01:30", utc(2027, 1, 31, 11, 30, 0) },
        { "2027-01-31T10:00:00", std::nullopt }, // no zone
        { "2027-01-31", std::nullopt }, // date alone
        { "2027-01-31 10:00:00Z", std::nullopt }, // no "T"
        { "2027-02-30T10:00:00Z", std::nullopt }, // no such day
        { "2027-01-31T24:00:00Z", std::nullopt }, // no such hour
        { "2027-01-31T10:00:00+0200", std::nullopt }, // offset without colon
        { "31.01.2027", std::nullopt },
        { "2027-01-31T10:00:00Z ", std::nullopt },
        { "\u0662027-01-31T10:00:00Z", std::nullopt }, // non-ASCII digit
        { "2027-01-31T10:00:00Z\n", std::nullopt }, // a line feed after the end
        // The instant must lie in the years 1 to 9999, where it can be written back.
        { "9999-12-31T23:59:59-01:00", std::nullopt },
        { "0001-01-01T00:00:00+00:30", std::nullopt },
        { "9999-12-31T23:59:59+01:00", utc(9999, 12, 31, 22, 59, 59) },
        { "0001-01-01T00:30:00+00:30", utc(1, 1, 1, 0, 0, 0) },
    };
    // The raw text is streamed into any failure message, so the failing row can be found.
    for (const auto &c : cases)
        EXPECT_EQ(TrelvoJSON::parseInternetDate(QString::fromUtf8(c.text)), c.expected) << c.text;
    // With false as the second argument, the ".5" text that parsed in the table above yields no
    // date.
    EXPECT_FALSE(TrelvoJSON::parseInternetDate(QStringLiteral("2027-01-31T10:00:00.5Z"), false));
    // formatDate writes milliseconds as three digits (7 ms becomes .007) and ends with Z.
    EXPECT_EQ(TrelvoJSON::formatDate(utc(2027, 1, 31, 8, 0, 0, 7)), QStringLiteral("2027-01-31T08:00:00.007Z"));
}

// Removing any one of the six listed keys fails the whole decode, while the optional keys may be
// absent or null.
TEST(TrelvoJSON, SessionReplyNeedsItsSixRequiredKeys)
{
    const TasResponse reply = TrelvoJSON::decode<TasResponse>(tasJson());
    EXPECT_EQ(reply.tas, QStringLiteral("tas_1"));
    EXPECT_EQ(reply.expiresAt, utc(2027, 1, 31, 10, 0, 0));
    EXPECT_EQ(reply.expiresIn, 3600);
    // tasJson never writes refresh_token, so the optional stays empty.
    EXPECT_FALSE(reply.refreshToken.has_value());

    // "session_token" and "expires_in" never stand in for "tas" and "expires_at".
    for (const char *key : { "ok", "tas", "expires_at", "trelvo_account_id", "email", "app_slug" })
        EXPECT_THROW((void)TrelvoJSON::decode<TasResponse>(tasJson({}, QString::fromLatin1(key))), TrelvoDecodingError)
            << key;

    // "ok" false still decodes; an explicit null on an optional key is absent.
    EXPECT_FALSE(TrelvoJSON::decode<TasResponse>(tasJson(QStringLiteral("\"ok\":true|\"ok\":false"))).ok);
    EXPECT_FALSE(
        TrelvoJSON::decode<TasResponse>(tasJson(QStringLiteral("\"session_token\":\"st\"|\"session_token\":null")))
            .sessionToken.has_value());
    // Wrong types fail the record.
    EXPECT_THROW(
        (void)TrelvoJSON::decode<TasResponse>(tasJson(QStringLiteral("\"ok\":true|\"ok\":1"))), TrelvoDecodingError);
    // Swapping 3600 for 36.5 gives expires_in a fractional number, which is refused rather than
    // rounded.
    EXPECT_THROW((void)TrelvoJSON::decode<TasResponse>(tasJson(QStringLiteral("3600|36.5"))), TrelvoDecodingError);
    // The account id is replaced by an object, which is refused even though the object holds the
    // same text.
    EXPECT_THROW((void)TrelvoJSON::decode<TasResponse>(tasJson(QStringLiteral("\"ta_1\"|{\"raw\":\"ta_1\"}"))),
        TrelvoDecodingError);
}

// Date members go through the same strict reader, with a fraction allowed.
TEST(TrelvoJSON, DateMembersReadWithOrWithoutFraction)
{
    const auto plain = TrelvoJSON::decode<TasResponse>(tasJson());
    const auto fraction
        = TrelvoJSON::decode<TasResponse>(tasJson(QStringLiteral("2027-01-31T10:00:00Z|2027-01-31T10:00:00.000Z")));
    // ".000Z" and "Z" name the same instant, so the two decodes compare equal.
    EXPECT_EQ(plain.expiresAt, fraction.expiresAt);
    // A number where a date string is expected is refused, even though it could be read as a
    // timestamp.
    EXPECT_THROW((void)TrelvoJSON::decode<TasResponse>(tasJson(QStringLiteral("\"2027-01-31T10:00:00Z\"|1800000000"))),
        TrelvoDecodingError);
    // A date the writer could not write back is refused when read.
    EXPECT_THROW((void)TrelvoJSON::decode<TasResponse>(
                     tasJson(QStringLiteral("2027-01-31T10:00:00Z|9999-12-31T23:59:59-01:00"))),
        TrelvoDecodingError);
    // The try block lets the test inspect the error text, which is "Bad ISO 8601 date: " followed
    // by the raw value.
    try {
        (void)TrelvoJSON::decode<TasResponse>(tasJson(QStringLiteral("2027-01-31T10:00:00Z|31.01.2027")));
        FAIL() << "expected a decoding error";
    } catch (const TrelvoDecodingError &error) {
        EXPECT_EQ(error.description(), QStringLiteral("Bad ISO 8601 date: 31.01.2027"));
    }
}

// Provider strings map to enum values: "google.com" to google and "email-link" to emailLink.
TEST(TrelvoJSON, AccountProvidersAndIdentifier)
{
    const auto account = TrelvoJSON::decode<TrelvoAccount>(
        R"({"trelvo_account_id":"ta_1","email_primary":"a@b.test","providers":["password","google.com","email-link"]})");
    ASSERT_TRUE(account.providers.has_value());
    EXPECT_EQ(*account.providers,
        (QList<TrelvoProvider> { TrelvoProvider::password, TrelvoProvider::google, TrelvoProvider::emailLink }));
    // One unknown provider fails the whole account rather than being skipped.
    EXPECT_THROW((void)TrelvoJSON::decode<TrelvoAccount>(
                     R"({"trelvo_account_id":"ta_1","email_primary":"a@b.test","providers":["password","myspace"]})"),
        TrelvoDecodingError);

    // Without the key, providers stays empty, and encode then leaves the key out.
    const auto without = TrelvoJSON::decode<TrelvoAccount>(R"({"trelvo_account_id":"ta_1","email_primary":"e"})");
    EXPECT_FALSE(without.providers.has_value());
    EXPECT_FALSE(TrelvoJSON::encode(without).contains("providers"));
    // An empty list differs from an absent one, and equality sees the difference.
    TrelvoAccount empty = without;
    empty.providers = QList<TrelvoProvider> {};
    EXPECT_FALSE(empty == without);

    // The cases accept only the "ta_" prefix followed by lower-case hex, a 7 at the version
    // position, and 8 or b at the variant position (c is refused). Trailing bytes are also
    // refused.
    const struct {
        const char *raw;
        bool wellFormed;
    } ids[] = {
        { "ta_0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", true }, { "ta_0190a1b2-c3d4-7e5f-ba9b-0c1d2e3f4a5b", true },
        { "ta_0190A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B", false }, // upper case
        { "ta_0190a1b2-c3d4-4e5f-8a9b-0c1d2e3f4a5b", false }, // version 4
        { "ta_0190a1b2-c3d4-7e5f-ca9b-0c1d2e3f4a5b", false }, // variant c
        { "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", false }, // no prefix
        { "ta_0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b\n", false }, // a line feed after the end
    };
    // Building an identifier from malformed text does not throw, and isWellFormed reports the
    // form. The "ta_1" ids used elsewhere in this file decode and round-trip even though they
    // would fail this check.
    for (const auto &c : ids)
        EXPECT_EQ(TrelvoAccountID(QString::fromLatin1(c.raw)).isWellFormed(), c.wellFormed) << c.raw;
}

// The session is written with camelCase keys, while the nested account keeps the reply's
// snake_case keys.
TEST(StoredSession, RoundTripsAndReadsItsOptionalMembers)
{
    StoredSession session;
    session.tas = QStringLiteral("tas_1");
    session.refreshToken = QStringLiteral("rt_1");
    session.expiresAt = utc(2027, 1, 31, 10, 0, 0, 250);
    session.account = { TrelvoAccountID(QStringLiteral("ta_1")), QStringLiteral("a@b.test"),
        QList<TrelvoProvider> { TrelvoProvider::apple } };
    session.appSlug = QStringLiteral("quorvane");
    session.issuedAt = utc(2027, 1, 30, 10, 0, 0);

    const QByteArray json = TrelvoJSON::encode(session);
    // The 250 ms survive, written as three fraction digits.
    EXPECT_TRUE(json.contains("\"expiresAt\":\"2027-01-31T10:00:00.250Z\""));
    EXPECT_TRUE(json.contains("\"trelvo_account_id\":\"ta_1\""));
    EXPECT_EQ(TrelvoJSON::decode<StoredSession>(json), session);

    StoredSession noRefresh = session;
    noRefresh.refreshToken.reset();
    // An absent refresh token is left out of the JSON, not written as null, and it reads back as
    // absent.
    EXPECT_FALSE(TrelvoJSON::encode(noRefresh).contains("refreshToken"));
    EXPECT_EQ(TrelvoJSON::decode<StoredSession>(TrelvoJSON::encode(noRefresh)), noRefresh);

    QJsonObject missingIssued = session.toJson();
    missingIssued.remove(QStringLiteral("issuedAt"));
    // issuedAt is required when reading: a session without it is refused.
    EXPECT_THROW((void)StoredSession::fromJson(missingIssued), TrelvoDecodingError);

    // Expiry counts as reached at the exact expiresAt instant; one second earlier the session is
    // still valid.
    EXPECT_TRUE(session.isExpired(session.expiresAt));
    EXPECT_FALSE(session.isExpired(session.expiresAt.addSecs(-1)));
}

TEST(StoredSession, TextBeginningWithAByteOrderMarkReadsBack)
{
    // Qt's reader drops a U+FEFF that begins a string unless it is written as an escape.
    const QString feff(QChar(0xFEFF));
    // Every text member begins with U+FEFF, and refreshToken is nothing else. Equality after the
    // round trip shows that encode writes the character so that decode keeps it.
    StoredSession session;
    session.tas = feff + QStringLiteral("tas_1");
    session.refreshToken = feff;
    session.expiresAt = utc(2027, 1, 31, 10, 0, 0);
    session.account = { TrelvoAccountID(feff + QStringLiteral("ta_1")), QStringLiteral("a@b.test"), std::nullopt };
    session.issuedAt = utc(2027, 1, 30, 10, 0, 0);
    EXPECT_EQ(TrelvoJSON::decode<StoredSession>(TrelvoJSON::encode(session)), session);
}
