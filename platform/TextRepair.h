#pragma once

#include <QString>

namespace quorvane::platform {

/// Makes any text valid UTF-16. Qt's regular expressions match nothing in text that is not, so
/// every rule that must hold for all text (redaction above all) runs on the repaired form.
namespace TextRepair {
/// `text` with every unpaired surrogate replaced by U+FFFD; valid text is returned unchanged
/// (and uncopied).
[[nodiscard]] QString replaceUnpairedSurrogates(const QString &text);
} // namespace TextRepair

} // namespace quorvane::platform
