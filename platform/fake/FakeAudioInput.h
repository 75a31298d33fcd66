#pragma once

#include "platform/AudioInput.h"

#include <QByteArray>

#include <mutex>

namespace quorvane::platform {

/// An audio input for tests: a chosen device format, a scripted start failure, and buffers pushed
/// by the test (from any thread, standing in for the capture thread).
class FakeAudioInput final : public AudioInput
{
public:
    [[nodiscard]] AudioFormat inputFormat() override { return m_format; }
    void setInputFormat(AudioFormat format) { m_format = format; }
    /// Makes the next starts fail with `description` (empty: succeed).
    void setStartError(QString description) { m_startError = std::move(description); }

    [[nodiscard]] StartResult start(const AudioFormat &format, int framesPerBuffer, BufferHandler handler) override;
    void stop() override;

    /// Delivers one buffer to the running handler; false when not started.
    bool push(const QByteArray &buffer);
    [[nodiscard]] bool isRunning() const;
    [[nodiscard]] int starts() const { return m_starts; }
    [[nodiscard]] AudioFormat startedFormat() const { return m_startedFormat; }
    [[nodiscard]] int framesPerBuffer() const { return m_framesPerBuffer; }

private:
    AudioFormat m_format { 48000, 2, SampleFormat::float32 };
    QString m_startError;
    mutable std::mutex m_mutex;
    BufferHandler m_handler;
    AudioFormat m_startedFormat;
    int m_framesPerBuffer = 0;
    int m_starts = 0;
};

} // namespace quorvane::platform
