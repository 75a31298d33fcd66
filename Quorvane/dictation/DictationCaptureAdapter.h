#pragma once

#include "Quorvane/dictation/DictationCapture.h"

namespace quorvane {

class AudioCaptureService;

/// Lets the orchestrator drive the microphone capture service through its own interface.
class DictationCaptureAdapter final : public DictationCapture
{
public:
    explicit DictationCaptureAdapter(AudioCaptureService &capture)
        : m_capture(capture)
    { }

    QCoro::Task<bool> requestPermissionIfNeeded() override;
    /// A capture error becomes its sentence, with "engineStartFailed(…)"-style debug text.
    DictationResult<> start() override;
    std::optional<Clip> stop() override;
    [[nodiscard]] bool isRecording() const override;

private:
    AudioCaptureService &m_capture;
};

} // namespace quorvane
