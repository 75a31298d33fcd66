#pragma once

// The straightforward form of the History pane's search rule, kept as the yardstick for the
// indexed one: a case-insensitive `contains` of the query in every text, and for texts or queries
// that are not plain ASCII, the same in their composed normal forms.

#include <QString>

#include <algorithm>

namespace quorvane::test::reference {

inline bool isAscii(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

inline bool containsText(const QString &text, const QString &query)
{
    if (text.contains(query, Qt::CaseInsensitive))
        return true;
    if (isAscii(query) && isAscii(text))
        return false;
    return text.normalized(QString::NormalizationForm_C)
        .contains(query.normalized(QString::NormalizationForm_C), Qt::CaseInsensitive);
}

} // namespace quorvane::test::reference
