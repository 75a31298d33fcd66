/*
 * Checks that replaceUnpairedSurrogates turns each lone UTF-16 surrogate half into U+FFFD and
 * keeps proper pairs and other text as they are, so every result is valid UTF-16.
 */
#include "platform/TextRepair.h"

#include <gtest/gtest.h>

using namespace quorvane::platform;

TEST(TextRepair, UnpairedSurrogatesBecomeReplacementCharacters)
{
    const QChar high(0xD83D);
    const QChar low(0xDE00);
    const QChar fffd(QChar::ReplacementCharacter);
    const QString a = QStringLiteral("a");
    // Pairing looks forward only: in high, high, low the first high has no low after it, and in
    // low, high neither half finds a partner.
    struct Case {
        QString input;
        QString expected;
    } cases[] = {
        { QString(), QString() },
        { QStringLiteral("plain"), QStringLiteral("plain") },
        { QString(high) + low, QString(high) + low },
        { a + high, a + fffd },
        { QString(low) + a, QString(fffd) + a },
        { QString(high) + high + low, QString(fffd) + high + low },
        { QString(low) + high, QString(fffd) + fffd },
        { QString(high) + a + low, QString(fffd) + a + fffd },
    };
    for (const auto &c : cases) {
        const QString repaired = TextRepair::replaceUnpairedSurrogates(c.input);
        EXPECT_EQ(repaired, c.expected);
        EXPECT_TRUE(repaired.isValidUtf16());
    }
}
