#pragma once

#include "Quorvane/dictation/DictationTranscriber.h"

namespace quorvane {

class TranscriptionService;

/// Lets the orchestrator use the transcription client: a thrown transcription error becomes the
/// orchestrator's error value, with the user's sentence and a debug rendering for analytics.
class TranscriptionAdapter final : public DictationTranscriber
{
public:
    explicit TranscriptionAdapter(TranscriptionService &service);

    QCoro::Task<DictationResult<QString>> transcribe(
        QByteArray wav, std::optional<QString> prompt, bool onboardingTest) override;

private:
    TranscriptionService &m_service;
};

} // namespace quorvane
