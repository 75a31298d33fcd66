/*
 * Replaces each lone surrogate code unit with U+FFFD, skipping over correctly ordered high-low
 * pairs, and returns the input itself when it is already valid.
 */
#include "platform/TextRepair.h"

namespace quorvane::platform::TextRepair {

QString replaceUnpairedSurrogates(const QString &text)
{
    if (text.isValidUtf16())
        return text;
    QString out = text;
    QChar *data = out.data();
    const qsizetype size = out.size();
    for (qsizetype i = 0; i < size; ++i) {
        if (data[i].isHighSurrogate() && i + 1 < size && data[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (data[i].isSurrogate())
            data[i] = QChar(QChar::ReplacementCharacter);
    }
    return out;
}

} // namespace quorvane::platform::TextRepair
