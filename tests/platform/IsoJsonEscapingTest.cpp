/*
 * Checks that IsoJson::encodePretty escapes each string exactly as QJsonDocument does, covering
 * empty, quote, backslash, control, DEL, non-ASCII and slash cases, and that booleans print as
 * true and false.
 */
#include "platform/IsoJson.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace quorvane::platform;

// Plain ASCII takes a shortcut; every string must still come out exactly as JSON escapes it.
TEST(IsoJson, StringsAreEscapedLikeTheJsonWriterWhateverTheirCharacters)
{
    const QStringList texts = {
        QString(),
        QStringLiteral("plain words, digits 123 and ~!@#$%^&*()"),
        QStringLiteral("say \"hi\""),
        QStringLiteral("back\\slash"),
        QStringLiteral("line\nbreak\ttab"),
        QString(QChar(0x7f)),
        QString(QChar(0x01)),
        QStringLiteral("caf\u00e9 \U0001F600"),
        QStringLiteral("a/b"),
    };
    for (const QString &text : texts) {
        const QByteArray expected = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
        // The compact one-element array without its brackets is the escaped string; the pretty
        // form wraps it in a bracket, newline and two spaces.
        EXPECT_EQ(IsoJson::encodePretty(QJsonArray { text }), "[\n  " + expected.mid(1, expected.size() - 2) + "\n]")
            << text.toStdString();
    }
    EXPECT_EQ(IsoJson::encodePretty(QJsonArray { true, false }), QByteArray("[\n  true,\n  false\n]"));
}
