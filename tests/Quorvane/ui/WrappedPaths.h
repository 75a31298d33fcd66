#pragma once

#include "Quorvane/ui/PathText.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTextLayout>

namespace quorvane::test {

/// Where a text laid out `width` pixels wide in `font` begins each line after the first, wrapped as
/// a word-wrapping label wraps it.
inline QList<qsizetype> lineStarts(const QString &text, const QFont &font, qreal width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<qsizetype> starts;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (line.textStart() > 0)
            starts.append(line.textStart());
    }
    layout.endLayout();
    return starts;
}

/// The label's text, at every width from a narrow column (200 px) to a wide one, never ends a line
/// inside a path (a run of characters without a space that holds a slash).
inline void expectPathsKeptWhole(const QLabel *label)
{
    SCOPED_TRACE(label->objectName().toStdString());
    const QString text = label->text();
    ASSERT_TRUE(text.contains(QLatin1Char('/'))) << qPrintable(text);
    const auto isSpace = [](QChar c) { return c.isSpace(); };
    for (int width = 200; width <= 600; ++width) {
        for (const qsizetype start : lineStarts(text, label->font(), width)) {
            if (isSpace(text[start - 1]) || isSpace(text[start]))
                continue;
            qsizetype from = start;
            while (from > 0 && !isSpace(text[from - 1]))
                --from;
            qsizetype to = start;
            while (to < text.size() && !isSpace(text[to]))
                ++to;
            const QString word = text.mid(from, to - from);
            if (word.contains(QLatin1Char('/'))) {
                ADD_FAILURE() << "at " << width << " px a line ends with \""
                              << qPrintable(text.mid(from, start - from).remove(PathText::wordJoiner))
                              << "\" and the next begins with \""
                              << qPrintable(text.mid(start, to - start).remove(PathText::wordJoiner)) << "\"";
                return;
            }
        }
    }
}

} // namespace quorvane::test
