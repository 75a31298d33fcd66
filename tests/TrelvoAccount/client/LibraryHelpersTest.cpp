/*
 * Unit tests for the small client helpers: base64url encoding and decoding, random strings, PKCE
 * derivation, log redaction, auth-scheme raw values, the library version line and install id
 * handling in the config. Each test calls the helpers directly and compares the result with fixed
 * values; only the decode round trip uses fresh random bytes.
 */
#include "TrelvoAccount/client/AuthScheme.h"
#include "TrelvoAccount/client/Base64Url.h"
#include "TrelvoAccount/client/PKCE.h"
#include "TrelvoAccount/client/SecureRandom.h"
#include "TrelvoAccount/client/TrelvoAccountLibrary.h"
#include "TrelvoAccount/client/TrelvoConfig.h"
#include "TrelvoAccount/client/TrelvoRedaction.h"

#include <gtest/gtest.h>

using namespace trelvo;

TEST(Base64Url, EncodesWithoutPaddingAndDecodesStrictly)
{
    EXPECT_EQ(Base64Url::encode({}), QString());
    // 0xfb 0xff is 11111011 11111111, which splits into the six-bit groups 111110, 111111 and 1111
    // padded to 111100. Those are 62, 63 and 60, which the URL alphabet writes as '-', '_' and
    // '8', with no '=' after them.
    EXPECT_EQ(Base64Url::encode(QByteArray::fromHex("fbff")), QStringLiteral("-_8"));
    // 16 bytes are 128 bits: 21 full six-bit characters plus one partial one gives 22, where
    // standard base64 would add two '='.
    EXPECT_EQ(Base64Url::encode(QByteArray(16, '\0')).size(), 22);

    // An absent expected value means decode must reject the text. That differs from the empty
    // input, which decodes to an empty array.
    const struct {
        const char *text;
        std::optional<QByteArray> expected;
    } cases[] = {
        { "", QByteArray() },
        { "-_8", QByteArray::fromHex("fbff") },
        { "AAAAAAAAAAAAAAAAAAAAAA", QByteArray(16, '\0') }, // 22 characters: two "=" added
        { "AQ==", QByteArray::fromHex("01") }, // padded input is still accepted
        { "AAAAA", std::nullopt }, // remainder 1
        { "A", std::nullopt },
        { "AB$C", std::nullopt }, // outside the alphabet
        { "A/", std::nullopt }, // standard base64 only
        { "AB+C", std::nullopt },
        { "AB C", std::nullopt },
        { "A=BC", std::nullopt }, // padding in the middle
        { "AQ=", std::nullopt }, // padding short of a group of four
        { "\u00e9AAA", std::nullopt },
    };
    for (const auto &c : cases)
        EXPECT_EQ(Base64Url::decode(QString::fromUtf8(c.text)), c.expected) << c.text;

    // 33 bytes is a multiple of three, so this round trip covers a length that encodes to 44
    // characters with no padding at all.
    const QByteArray random = SecureRandom::bytes(33);
    EXPECT_EQ(Base64Url::decode(Base64Url::encode(random)), random);
}

TEST(SecureRandom, GivesTheRequestedLengthAndDiffers)
{
    EXPECT_EQ(SecureRandom::urlSafeString(0), QString());
    // The argument counts bytes, not characters: 16 bytes give 22 characters and 32 bytes give 43,
    // matching the base64url lengths above.
    EXPECT_EQ(SecureRandom::urlSafeString(16).size(), 22);
    EXPECT_EQ(SecureRandom::urlSafeString(32).size(), 43);
    EXPECT_NE(SecureRandom::urlSafeString(16), SecureRandom::urlSafeString(16));
}

TEST(PKCE, MatchesTheRfc7636Example)
{
    const PKCE pkce(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"));
    EXPECT_EQ(pkce.codeChallenge, QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    EXPECT_EQ(pkce.codeChallengeMethod, QStringLiteral("S256"));

    const PKCE generated = PKCE::generate();
    EXPECT_EQ(generated.codeVerifier.size(), 43);
    // Rebuilding from the generated verifier must give an equal object, so generate() derives the
    // challenge the same way the constructor does; 43 characters is the length of a 32-byte
    // urlSafeString.
    EXPECT_EQ(generated, PKCE(generated.codeVerifier));
}

TEST(TrelvoRedaction, CutsQueriesAndFragmentsAndBuildsFieldMaps)
{
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        { "/api/x?token=1#frag", "/api/x" },
        { "/api/x#frag?token=1", "/api/x" },
        { "/api/x?a#b", "/api/x" },
        { "/api/x", "/api/x" },
        { "", "" },
        { "?only", "" },
    };
    // endpoint() keeps only what comes before the first '?' or '#', whichever appears first, so
    // "?only" leaves an empty string.
    for (const auto &c : cases)
        EXPECT_EQ(TrelvoRedaction::endpoint(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;

    // The "field" entry appears only when a type name is passed.
    EXPECT_EQ(TrelvoRedaction::decodeFailure(QStringLiteral("/a?b")),
        (TrelvoLogFields { { "endpoint", "/a" }, { "class", "decode" } }));
    EXPECT_EQ(TrelvoRedaction::decodeFailure(QStringLiteral("/a"), QStringLiteral("TasResponse")),
        (TrelvoLogFields { { "endpoint", "/a" }, { "class", "decode" }, { "field", "TasResponse" } }));

    const HttpTransportError network(QStringLiteral("QNetworkReply"), 1, true, QStringLiteral("refused"));
    EXPECT_EQ(TrelvoRedaction::transportFailure(QStringLiteral("/a"), network),
        (TrelvoLogFields { { "endpoint", "/a" }, { "class", "transport" }, { "error_domain", "QNetworkReply" },
            { "error_code", "1" }, { "url_error", "1" } }));
    const HttpTransportError other(QStringLiteral("Other"), 7, false, QStringLiteral("x"));
    // With isUrlLoadingError false, the url_error entry is left out, leaving endpoint, class,
    // error_domain and error_code.
    EXPECT_EQ(TrelvoRedaction::transportFailure(QStringLiteral("/a"), other).size(), 4);
}

TEST(TrelvoConfig, SchemesVersionAndPresentInstallId)
{
    for (auto scheme : { AuthScheme::aswas, AuthScheme::loopback, AuthScheme::systemBrowser })
        EXPECT_EQ(authSchemeFromRawValue(authSchemeRawValue(scheme)), scheme);
    EXPECT_EQ(authSchemeRawValue(AuthScheme::systemBrowser), QStringLiteral("systemBrowser"));
    // Raw values match case-sensitively: a capitalised name is rejected rather than mapped.
    EXPECT_FALSE(authSchemeFromRawValue(QStringLiteral("SystemBrowser")).has_value());

    EXPECT_EQ(TrelvoAccountLibrary::libVersion, QStringLiteral("0.9.2"));
    // The app version given is put in parentheses after the library name and version.
    EXPECT_EQ(TrelvoAccountLibrary::versionLine(QStringLiteral("1.4")), QStringLiteral("TrelvoAccount/0.9.2 (1.4)"));

    // A present install id, even an empty one, is kept without touching the keychain.
    TrelvoConfig config;
    config.appSlug = QStringLiteral("quorvane");
    // An empty but set install id still counts as present, so withAutoInstallID keeps it rather
    // than creating one.
    config.installID = QString();
    EXPECT_EQ(config.withAutoInstallID().installID, QString());
    config.installID = QStringLiteral("given");
    EXPECT_EQ(config.withAutoInstallID().installID, QStringLiteral("given"));
}
