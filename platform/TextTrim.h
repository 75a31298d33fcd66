#pragma once

#include <QChar>
#include <QString>

namespace quorvane::platform {

/// The two trim sets the app and the account library use. "White space" is a tab or a Unicode
/// space separator (line breaks stay); "newlines" are U+000A to U+000D, U+0085, U+2028 and
/// U+2029. `QString::trimmed()` mixes the two, so it is not used where only one set applies.
namespace TextTrim {
[[nodiscard]] bool isWhiteSpace(QChar c);
[[nodiscard]] bool isNewline(QChar c);
[[nodiscard]] QString trimWhiteSpace(const QString &text);
[[nodiscard]] QString trimWhiteSpaceAndNewlines(const QString &text);
} // namespace TextTrim

} // namespace quorvane::platform
