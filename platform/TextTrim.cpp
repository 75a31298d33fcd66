#include "platform/TextTrim.h"

namespace quorvane::platform::TextTrim {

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

bool isWhiteSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

bool isNewline(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x000A && u <= 0x000D) || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

QString trimWhiteSpace(const QString &text)
{
    return trimWith(text, [](QChar c) { return isWhiteSpace(c); });
}

QString trimWhiteSpaceAndNewlines(const QString &text)
{
    return trimWith(text, [](QChar c) { return isWhiteSpace(c) || isNewline(c); });
}

} // namespace quorvane::platform::TextTrim
