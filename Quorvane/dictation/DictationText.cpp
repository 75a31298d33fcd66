#include "Quorvane/dictation/DictationText.h"

#include <QTextBoundaryFinder>

namespace quorvane {

namespace {

template<typename Predicate>
QString trimWith(const QString &text, Predicate strip)
{
    // Every character of both sets lies in the Basic Multilingual Plane, so a surrogate never matches.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && strip(text.at(begin)))
        ++begin;
    while (end > begin && strip(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

bool DictationText::isWhiteSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

bool DictationText::isNewline(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x000A && u <= 0x000D) || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

QString DictationText::trimWhiteSpace(const QString &text)
{
    return trimWith(text, [](QChar c) { return isWhiteSpace(c); });
}

QString DictationText::trimWhiteSpaceAndNewlines(const QString &text)
{
    return trimWith(text, [](QChar c) { return isWhiteSpace(c) || isNewline(c); });
}

qsizetype DictationText::characterCount(const QString &text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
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
    return start < 0 ? text : text.mid(start);
}

} // namespace quorvane
