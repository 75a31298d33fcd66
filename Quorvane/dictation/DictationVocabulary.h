#pragma once

#include <QString>

namespace quorvane {

/// The user's vocabulary: the prompt sent with a clip and the corrections applied to its transcript.
class DictationVocabulary
{
public:
    virtual ~DictationVocabulary() = default;

    /// Empty when the vocabulary has no entries.
    [[nodiscard]] virtual QString buildPrompt() const = 0;
    [[nodiscard]] virtual QString applyCorrections(const QString &text) const = 0;
};

} // namespace quorvane
