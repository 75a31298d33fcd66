/*
 * Copies the text, adding the word joiner after each slash that is followed by a character that is
 * neither a space nor a joiner: "/dev/input" gains two.
 */
#include "Quorvane/ui/PathText.h"

namespace quorvane {

QString PathText::keptWhole(const QString &text)
{
    QString joined;
    joined.reserve(text.size() + text.count(QLatin1Char('/')));
    for (qsizetype i = 0; i < text.size(); ++i) {
        joined.append(text[i]);
        const bool joinsNext = i + 1 < text.size() && !text[i + 1].isSpace() && text[i + 1] != wordJoiner;
        if (text[i] == QLatin1Char('/') && joinsNext)
            joined.append(wordJoiner);
    }
    return joined;
}

} // namespace quorvane
