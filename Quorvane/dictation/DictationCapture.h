#pragma once

#include "Quorvane/dictation/DictationResult.h"

#include <QByteArray>
#include <QCoro/QCoroTask>

#include <optional>

namespace quorvane {

/// What the orchestrator needs of microphone capture: permission, start, stop with the clip.
class DictationCapture
{
public:
    /// A finished recording: the 16 kHz mono 16-bit WAV bytes, their length in seconds and the
    /// loudest sample's magnitude (0 to 1).
    struct Clip {
        QByteArray wav;
        double duration = 0.0;
        double peakMagnitude = 0.0;
    };

    virtual ~DictationCapture() = default;

    /// Whether the microphone may be used, asking the user only while undecided.
    virtual QCoro::Task<bool> requestPermissionIfNeeded() = 0;
    /// Starts a recording (restarting one already running); the error's description is a user sentence.
    virtual DictationResult<> start() = 0;
    /// Ends the recording; nothing when none was running or no audio came in. Safe at any time.
    virtual std::optional<Clip> stop() = 0;
    [[nodiscard]] virtual bool isRecording() const = 0;
};

} // namespace quorvane
