/*
 * Tests InstanceRequest's text form: encode writes a request's URLs, reopen flag and activation
 * token, and decode reads them back or returns an empty result. The cases show the sender leaving
 * out what may not travel and the receiver rejecting any message that breaks the line format.
 */
#include "platform/InstanceRequest.h"

#include <gtest/gtest.h>

using quorvane::platform::InstanceRequest;

TEST(InstanceRequest, RoundTripKeepsUrlsInOrderTheReopenAndTheToken)
{
    InstanceRequest request;
    // The second URL has an upper-case scheme, and the first carries percent-escapes that must
    // survive the round trip.
    request.urls = { QUrl(QStringLiteral("quorvane://auth/callback?code=a%20b&state=x%2Fy")),
        QUrl(QStringLiteral("QUORVANE://signed-in")) };
    request.reopen = true;
    request.activationToken = QStringLiteral("kwin-42_TIME123");
    const auto decoded = InstanceRequest::decode(request.encode());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, request);
    // Comparing the fully encoded query shows that %20 and %2F are kept as sent rather than
    // decoded.
    EXPECT_EQ(decoded->urls.first().query(QUrl::FullyEncoded), QStringLiteral("code=a%20b&state=x%2Fy"));
}

TEST(InstanceRequest, SenderLeavesOutWhatMayNotTravel)
{
    InstanceRequest request;
    // A URL of another scheme is dropped on encode, and a token containing a space is left out,
    // yet the message still decodes.
    request.urls = { QUrl(QStringLiteral("https://evil.example/x")), QUrl(QStringLiteral("quorvane://auth/callback")) };
    request.activationToken = QStringLiteral("has space");
    const auto decoded = InstanceRequest::decode(request.encode());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->urls, QList<QUrl> { QUrl(QStringLiteral("quorvane://auth/callback")) });
    EXPECT_TRUE(decoded->activationToken.isEmpty());
}

TEST(InstanceRequest, ReceiverRefusesAnyMessageThatBreaksTheFormat)
{
    // The loop runs from 0 through maxUrls inclusive, so it writes one URL more than the cap
    // allows.
    const QByteArray manyUrls = [] {
        QByteArray out = "quorvane-instance/1\n";
        for (int i = 0; i <= InstanceRequest::maxUrls; ++i)
            out += "url quorvane://auth/" + QByteArray::number(i) + '\n';
        return out + "end\n";
    }();
    // maxLineBytes of padding after the url prefix makes one line longer than the limit.
    const QByteArray longLine = "quorvane-instance/1\nurl quorvane://auth/callback?x="
        + QByteArray(InstanceRequest::maxLineBytes, 'a') + "\nend\n";
    struct Case {
        const char *name;
        QByteArray message;
    } cases[] = {
        { "no header", "reopen\nend\n" },
        { "other version", "quorvane-instance/2\nreopen\nend\n" },
        { "no end", "quorvane-instance/1\nreopen\n" },
        { "unterminated", "quorvane-instance/1\nreopen\nend" },
        { "unknown line", "quorvane-instance/1\nrun /bin/sh\nend\n" },
        { "other scheme", "quorvane-instance/1\nurl file:///etc/passwd\nend\n" },
        { "not a URL", "quorvane-instance/1\nurl quorvane://a b\nend\n" },
        { "two tokens", "quorvane-instance/1\ntoken a\ntoken b\nend\n" },
        { "token with control", "quorvane-instance/1\ntoken a\tb\nend\n" },
        { "two reopens", "quorvane-instance/1\nreopen\nreopen\nend\n" },
        { "empty line", "quorvane-instance/1\n\nend\n" },
        { "too many URLs", manyUrls },
        { "line too long", longLine },
        { "message too long", "quorvane-instance/1\n" + QByteArray(InstanceRequest::maxMessageBytes, '\n') + "end\n" },
    };
    // Every row must fail; the final check shows that a header followed directly by end is
    // accepted as a message.
    for (const auto &c : cases)
        EXPECT_FALSE(InstanceRequest::decode(c.message)) << c.name;
    EXPECT_TRUE(InstanceRequest::decode("quorvane-instance/1\nend\n"));
}
