#pragma once

#include "platform/AudioInput.h"
#include "platform/MicrophoneAuthorization.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace quorvane {

namespace platform {
class UptimeClock;
}

class AudioLevelMeter;

/// Records the microphone for one dictation as 16 kHz mono signed 16-bit PCM, tracks the loudest
/// sample and publishes a display level at most every 40 ms. stop() hands back a WAV clip.
/// start(), stop() and requestPermissionIfNeeded() are called on the main thread; buffers are
/// converted on the audio input's capture thread.
class AudioCaptureService : public QObject
{
    Q_OBJECT
public:
    static constexpr double targetSampleRate = 16000;
    static constexpr quint32 targetChannels = 1;
    static constexpr int tapBufferFrames = 4096;

    class CaptureError : public std::exception
    {
    public:
        enum class Kind {
            engineStartFailed,
            alreadyRecording,
            noInputDevice,
            formatUnavailable,
            microphonePermissionDenied
        };
        explicit CaptureError(Kind kind, QString underlying = {});
        [[nodiscard]] Kind kind() const { return m_kind; }
        /// The audio engine's own description (engineStartFailed only).
        [[nodiscard]] const QString &underlying() const { return m_underlying; }
        /// The user-facing sentence.
        [[nodiscard]] QString description() const;
        [[nodiscard]] const char *what() const noexcept override { return m_what.c_str(); }

    private:
        Kind m_kind;
        QString m_underlying;
        std::string m_what;
    };

    struct Clip {
        QByteArray wav;
        double duration = 0;
        double peakMagnitude = 0;
    };

    AudioCaptureService(AudioLevelMeter &levelMeter, platform::AudioInput &input,
        platform::MicrophoneAuthorization &microphone, const platform::UptimeClock &uptime, QObject *parent = nullptr);
    ~AudioCaptureService() override;

    /// Begins a recording; a recording already running is discarded first. Throws CaptureError.
    void start();
    /// Ends the recording; nothing when none is running, no audio was converted or the recording
    /// is longer than the longest clip.
    [[nodiscard]] std::optional<Clip> stop();
    /// The longest clip kept, in PCM bytes: at most (and by default) what a WAV header describes.
    void setMaxClipBytes(quint64 bytes);
    /// Whether the microphone may be used, asking the user only when the system has not decided.
    [[nodiscard]] QCoro::Task<bool> requestPermissionIfNeeded();

    [[nodiscard]] bool isRecording() const { return m_isRecording; }

private:
    struct TapState;
    void scheduleMeterReset();

    AudioLevelMeter &m_levelMeter;
    platform::AudioInput &m_input;
    platform::MicrophoneAuthorization &m_microphone;
    const platform::UptimeClock &m_uptime;
    std::shared_ptr<TapState> m_tap; // the recording's converter, chunks, peak and level time
    bool m_isRecording = false;
    quint64 m_maxClipBytes;
};

} // namespace quorvane
