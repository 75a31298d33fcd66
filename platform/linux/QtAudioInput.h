#pragma once

#include "platform/AudioInput.h"

#include <QThread>

#include <memory>

namespace quorvane::platform {

class QtAudioCapture;

/// The default microphone through QAudioSource, run on a capture thread of its own so buffers
/// never wait for the main thread. start() and stop() block until the capture thread has done them.
class QtAudioInput final : public AudioInput
{
public:
    QtAudioInput();
    ~QtAudioInput() override;
    QtAudioInput(const QtAudioInput &) = delete;
    QtAudioInput &operator=(const QtAudioInput &) = delete;

    [[nodiscard]] AudioFormat inputFormat() override;
    [[nodiscard]] StartResult start(const AudioFormat &format, int framesPerBuffer, BufferHandler handler) override;
    void stop() override;

private:
    QThread m_thread;
    QtAudioCapture *m_capture = nullptr; // lives on m_thread
};

} // namespace quorvane::platform
