/*
 * Applies the dictation text rules: both trims delegate to the platform trimmer, and character
 * counts walk grapheme boundaries with QTextBoundaryFinder.
 */
#include "Quorvane/dictation/DictationText.h"

#include "platform/TextTrim.h"

#include <QTextBoundaryFinder>

namespace quorvane {

QString DictationText::trimWhiteSpace(const QString &text)
{
    return platform::TextTrim::trimWhiteSpace(text);
}

QString DictationText::trimWhiteSpaceAndNewlines(const QString &text)
{
    return platform::TextTrim::trimWhiteSpaceAndNewlines(text);
}

qsizetype DictationText::characterCount(const QString &text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // The finder starts at 0, so each forward step closes one cluster: "e" plus a combining accent
    // counts as 1.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString DictationText::lastCharacter(const QString &text)
{
    if (text.isEmpty())
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    const qsizetype start = finder.toPreviousBoundary();
    // A negative start means no earlier boundary was found, so the whole text is returned.
    return start < 0 ? text : text.mid(start);
}

} // namespace quorvane
