#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <vector>

namespace quorvane {

/// Case folding and composed-form checks of UTF-16 text by table, for the History search: the
/// same answers as Qt's own functions, without a lookup in Qt's tables for every unit.
namespace TextFolding {

/// The case fold of every UTF-16 unit on its own, by unit, as `QChar::toCaseFolded` gives it (a
/// surrogate folds to itself; no unit of the Basic Multilingual Plane folds out of it).
[[nodiscard]] const std::array<char16_t, 0x10000> &unitFolds();

/// The case-folded value of each UTF-16 unit of `text` as the case-insensitive comparison of two
/// strings folds it: a low surrogate after a high one as the pair's code point, every other unit
/// (a lone surrogate too) by itself.
void foldInto(QStringView text, std::vector<char32_t> &out);

/// Whether the units from `text` on, folded as `foldInto` folds them (the first one by itself),
/// equal `folded`. `text` must hold at least as many units as `folded`.
[[nodiscard]] bool equalsFolded(const char16_t *text, const std::vector<char32_t> &folded);

/// True when `text` is certainly in the composed normal form, so that normalising it would give
/// it back unchanged (every character one that composition leaves alone, the combining marks in
/// canonical order); false when it may not be. Decides most texts without normalising them.
[[nodiscard]] bool isCertainlyComposed(QStringView text);

/// Whether `text` holds a character that the composed normal form turns into ASCII (the Greek
/// question mark, the Greek varia, the Kelvin sign): only through one of them can the composed
/// form of a text hold an ASCII search that the text itself does not.
[[nodiscard]] bool mayComposeToAscii(QStringView text);

/// True when the composed form of any text holds `query` (case-insensitively) only where the text
/// itself holds it: neither a character of the query nor one that folds like it is made, moved,
/// joined or taken apart by composition (no precomposed letters, no combining marks, no Hangul
/// syllables, nothing that replaces a singleton), and none is outside the Basic Multilingual
/// Plane. Such a search needs no look at any text's composed form.
[[nodiscard]] bool composesOnlyAsItStands(QStringView query);

/// Whether a text contains a search case-insensitively, as `QString::contains` with
/// `Qt::CaseInsensitive` answers, by a vector scan for the units that can stand at the search's
/// first and last places.
class CaseInsensitiveScan
{
public:
    /// `query` must not be empty nor hold half a surrogate pair (where a match would begin with
    /// the second half of a pair in the text, `contains` looks at the half before it).
    explicit CaseInsensitiveScan(QStringView query);

    [[nodiscard]] bool isIn(QStringView text) const { return indexIn(text) >= 0; }
    /// Where `text` first holds the search, at `from` or after, or -1.
    [[nodiscard]] qsizetype indexIn(QStringView text, qsizetype from = 0) const;

private:
    std::vector<char32_t> m_folded;
    // The units that fold to the search's first and last folded units, repeated to fill the four
    // places (a fold has at most four such units); unused when there are more.
    std::array<char16_t, 4> m_first {};
    std::array<char16_t, 4> m_last {};
    bool m_checksLast = false;
    bool m_vectorScan = false;
};

} // namespace TextFolding

} // namespace quorvane
