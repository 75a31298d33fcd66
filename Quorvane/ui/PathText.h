#pragma once

#include <QChar>
#include <QString>

namespace quorvane {

/// Texts that name a path ("/dev/input") for a label that wraps: line breaking may break after a
/// slash, so a wrapped sentence could show "under /" on one line and "dev/input." on the next. The
/// no-break form joins each slash to what follows it with an invisible WORD JOINER, so a path
/// moves to the next line whole and the text still reads (and is read out) the same.
class PathText
{
public:
    /// U+2060: no line break on either side of it; drawn as nothing.
    static constexpr QChar wordJoiner { 0x2060 };

    /// `text` with every slash that has a character other than a space after it joined to it.
    [[nodiscard]] static QString keptWhole(const QString &text);
};

} // namespace quorvane
