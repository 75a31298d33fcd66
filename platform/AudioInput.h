#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

namespace quorvane::platform {

/// Sample encodings an input device may deliver.
enum class SampleFormat { unknown, uint8, int16, int32, float32 };

/// The shape of interleaved PCM frames.
struct AudioFormat {
    int sampleRate = 0;
    int channelCount = 0;
    SampleFormat sampleFormat = SampleFormat::unknown;

    [[nodiscard]] int bytesPerSample() const
    {
        switch (sampleFormat) {
        case SampleFormat::uint8:
            return 1;
        case SampleFormat::int16:
            return 2;
        case SampleFormat::int32:
        case SampleFormat::float32:
            return 4;
        case SampleFormat::unknown:
            break;
        }
        return 0;
    }
    [[nodiscard]] int bytesPerFrame() const { return bytesPerSample() * channelCount; }
    bool operator==(const AudioFormat &) const = default;
};

/// The microphone input (the audio engine's input tap). Buffers of the device's own format are
/// handed to a handler on a capture thread.
class AudioInput
{
public:
    /// Interleaved frames in the format given to `start`; called on the capture thread.
    using BufferHandler = std::function<void(const char *data, qsizetype bytes)>;

    struct StartResult {
        bool started = false;
        /// Why the input could not start (a sentence), when it did not.
        QString errorDescription;
    };

    virtual ~AudioInput() = default;

    /// The default input device's format; a sample rate of 0 when there is no input device.
    [[nodiscard]] virtual AudioFormat inputFormat() = 0;
    /// Starts delivering buffers of `format`, in chunks of about `framesPerBuffer` frames.
    [[nodiscard]] virtual StartResult start(const AudioFormat &format, int framesPerBuffer, BufferHandler handler) = 0;
    /// Stops the input. Audio already captured is delivered first; once this returns the handler
    /// is never called again. Harmless when not started.
    virtual void stop() = 0;
};

} // namespace quorvane::platform
