#pragma once

#include "Quorvane/dictation/DictationResult.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace quorvane {

/// The transcription service as the orchestrator uses it.
class DictationTranscriber
{
public:
    virtual ~DictationTranscriber() = default;

    /// Sends the clip with an optional vocabulary prompt; `onboardingTest` marks a practice
    /// recording. Yields the transcript or the error whose description the user sees.
    virtual QCoro::Task<DictationResult<QString>> transcribe(
        QByteArray wav, std::optional<QString> prompt, bool onboardingTest)
        = 0;
};

} // namespace quorvane
