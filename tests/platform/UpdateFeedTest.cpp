/*
 * Exercises the update feed's helpers and its reader. Versions compare number by number, with a
 * pre-release ranked below its release. newestApplicable picks the highest release newer than the
 * running one from releases with no channel and those on allowed channels. decodePublicKey accepts
 * only text that decodes to 32 bytes. read takes a body and a public key and returns either the
 * releases with a version and an https page, or one of two error messages.
 */
#include "platform/UpdateFeed.h"
#include "tests/support/TestFeedSigner.h"

#include <gtest/gtest.h>

using quorvane::platform::UpdateFeed;
using quorvane::test::TestFeedSigner;

TEST(UpdateFeed, VersionsCompareByNumberAndPreReleaseComesFirst)
{
    // Missing parts count as zero, so 1.0 equals 1.0.0, and 0.9.12 < 0.10.0 because 9 < 10 as
    // numbers. Pre-release parts compare one by one: numbers as numbers (beta.2 < beta.10), words
    // as text (alpha < beta), a number below a word (1 < beta), and a shorter list below a longer
    // one that starts the same (rc.1 < rc.1.1).
    struct Case {
        const char *a;
        const char *b;
        int expected;
    } cases[] = {
        { "1.0.0", "1.0.0", 0 },
        { "1.0", "1.0.0", 0 },
        { "1.10.0", "1.9.9", 1 },
        { "0.9.12", "0.10.0", -1 },
        { "2.0.0-beta.2", "2.0.0", -1 },
        { "2.0.0-beta.2", "2.0.0-beta.10", -1 },
        { "2.0.0-beta.1", "2.0.0-alpha.9", 1 },
        { "2.0.0-rc.1", "2.0.0-rc.1.1", -1 },
        { "2.0.0-1", "2.0.0-beta", -1 },
        { "2.0.0-beta", "1.9.9", 1 },
    };
    for (const auto &c : cases) {
        const QString a = QString::fromLatin1(c.a);
        const QString b = QString::fromLatin1(c.b);
        EXPECT_EQ(UpdateFeed::compareVersions(a, b), c.expected) << c.a << " vs " << c.b;
        // Swapping the arguments must negate the result, so the order holds both ways round.
        EXPECT_EQ(UpdateFeed::compareVersions(b, a), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(UpdateFeed, NewestReleaseOnTheAllowedChannelsThatIsNewerThanThisOne)
{
    const auto release = [](const char *version, const char *channel = "") {
        return UpdateFeed::Release { QString::fromLatin1(version), QString::fromLatin1(channel),
            QUrl(QStringLiteral("https://quorvane.app/download")), {} };
    };
    // A release made without a channel has an empty one and is offered whatever channels are
    // allowed.
    const QList<UpdateFeed::Release> releases { release("0.9.0"), release("1.0.0"), release("1.1.0"),
        release("1.2.0-beta.1", "beta"), release("1.3.0", "nightly") };
    struct Case {
        const char *current;
        QSet<QString> channels;
        const char *expected; // empty: nothing newer
    } cases[] = {
        { "1.0.0", {}, "1.1.0" },
        { "1.0.0", { QStringLiteral("beta") }, "1.2.0-beta.1" },
        { "1.1.0", {}, "" },
        { "1.2.0", { QStringLiteral("beta") }, "" },
        { "0.1.0", { QStringLiteral("beta"), QStringLiteral("nightly") }, "1.3.0" },
    };
    // With 1.2.0 running and beta allowed nothing is offered, since 1.2.0-beta.1 ranks below
    // 1.2.0; with no channel allowed, 1.0.0 gets 1.1.0 and not the beta or nightly one.
    for (const auto &c : cases) {
        const auto newest = UpdateFeed::newestApplicable(releases, QString::fromLatin1(c.current), c.channels);
        EXPECT_EQ(newest ? newest->version : QString(), QString::fromLatin1(c.expected)) << c.current;
    }
}

TEST(UpdateFeed, PublicKeyMustDecodeToThirtyTwoBytes)
{
    // Only these 32 bytes are accepted, with spaces and a trailing newline around the text
    // ignored. A 31- or 33-byte decoding, a placeholder word, non-base64 text or empty text gives
    // no key.
    const QByteArray key32(32, 'k');
    struct Case {
        QString text;
        bool accepted;
    } cases[] = {
        { QString::fromLatin1(key32.toBase64()), true },
        { QStringLiteral("  ") + QString::fromLatin1(key32.toBase64()) + QStringLiteral("\n"), true },
        { QString::fromLatin1(QByteArray(31, 'k').toBase64()), false },
        { QString::fromLatin1(QByteArray(33, 'k').toBase64()), false },
        { QStringLiteral("REPLACE_WITH_UPDATE_PUBLIC_KEY"), false },
        { QStringLiteral("not base64 at all!"), false },
        { QString(), false },
    };
    for (const auto &c : cases) {
        const auto key = UpdateFeed::decodePublicKey(c.text);
        EXPECT_EQ(key.has_value(), c.accepted) << qPrintable(c.text);
        if (key) {
            EXPECT_EQ(*key, key32);
        }
    }
}

TEST(UpdateFeed, NothingIsBelievedUnlessTheSignatureChecksOut)
{
    TestFeedSigner signer;
    TestFeedSigner stranger;
    const QByteArray list = TestFeedSigner::releaseList({ TestFeedSigner::release(QStringLiteral("1.1.0")) });
    QByteArray flipped = signer.sign(list);
    // Flips the lowest bit of one signature byte, so the length stays right but the signature no
    // longer matches.
    flipped[5] = char(flipped[5] ^ 0x01);
    QByteArray edited = list;
    // The list changes after the signature was made over the original, so the pair no longer
    // checks out.
    edited.replace("1.1.0", "9.9.9");

    struct Case {
        const char *name;
        QByteArray body;
        QString error; // empty: accepted
    } cases[] = {
        { "signed", signer.envelope(list), {} },
        { "tampered signature", TestFeedSigner::envelope(list, flipped), UpdateFeed::badSignatureMessage },
        { "another key", stranger.envelope(list), UpdateFeed::badSignatureMessage },
        { "list edited after signing", TestFeedSigner::envelope(edited, signer.sign(list)),
            UpdateFeed::badSignatureMessage },
        { "short signature", TestFeedSigner::envelope(list, signer.sign(list).left(63)),
            UpdateFeed::badSignatureMessage },
        { "no signature", QByteArray(R"({"feed":")") + list.toBase64() + "\"}", UpdateFeed::badSignatureMessage },
        { "not an envelope", list, UpdateFeed::unreadableMessage },
        { "not JSON", QByteArray("<rss/>"), UpdateFeed::unreadableMessage },
    };
    for (const auto &c : cases) {
        // Every body is checked against the first signer's key, which is why the stranger's
        // envelope counts as a bad signature.
        const auto result = UpdateFeed::read(c.body, signer.publicKey());
        if (c.error.isEmpty()) {
            ASSERT_TRUE(std::holds_alternative<QList<UpdateFeed::Release>>(result)) << c.name;
            const auto &releases = std::get<0>(result);
            ASSERT_EQ(releases.size(), 1) << c.name;
            EXPECT_EQ(releases.first().version, QStringLiteral("1.1.0"));
            EXPECT_EQ(releases.first().downloadPage, QUrl(QStringLiteral("https://quorvane.app/download")));
        } else {
            ASSERT_TRUE(std::holds_alternative<QString>(result)) << c.name;
            EXPECT_EQ(std::get<QString>(result), c.error) << c.name;
        }
    }
}

TEST(UpdateFeed, ReleasesWithoutAnHttpsPageOrVersionAreLeftOut)
{
    TestFeedSigner signer;
    // The http page, the file URL and the empty version are dropped, leaving only 1.3.0 on beta
    // with the helper's default https page.
    const QByteArray list = TestFeedSigner::releaseList({
        TestFeedSigner::release(QStringLiteral("1.1.0"), {}, QStringLiteral("http://quorvane.app/download")),
        TestFeedSigner::release(QStringLiteral("1.2.0"), {}, QStringLiteral("file:///tmp/quorvane")),
        TestFeedSigner::release(QString()),
        TestFeedSigner::release(QStringLiteral("1.3.0"), QStringLiteral("beta")),
    });
    const auto result = UpdateFeed::read(signer.envelope(list), signer.publicKey());
    ASSERT_TRUE(std::holds_alternative<QList<UpdateFeed::Release>>(result));
    const auto &releases = std::get<0>(result);
    ASSERT_EQ(releases.size(), 1);
    EXPECT_EQ(releases.first().version, QStringLiteral("1.3.0"));
    EXPECT_EQ(releases.first().channel, QStringLiteral("beta"));
}
