#pragma once

#include <QString>

namespace quorvane {

/// Text rules shared by the dictation pipeline: the two trim sets and user-perceived character counts.
///
/// *White space* is the Unicode space separators (category Zs) plus TAB; *newlines* are U+000A to
/// U+000D, U+0085, U+2028 and U+2029. `QString::trimmed()` mixes the two, so it is not used where only
/// white space may go.
class DictationText
{
public:
    /// Removes white space (not newlines) from both ends.
    [[nodiscard]] static QString trimWhiteSpace(const QString &text);
    /// Removes white space and newlines from both ends.
    [[nodiscard]] static QString trimWhiteSpaceAndNewlines(const QString &text);

    /// Number of extended grapheme clusters.
    [[nodiscard]] static qsizetype characterCount(const QString &text);
    /// The last extended grapheme cluster; empty for an empty text.
    [[nodiscard]] static QString lastCharacter(const QString &text);
};

} // namespace quorvane
