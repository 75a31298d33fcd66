#include "platform/fake/FakeAudioInput.h"

namespace quorvane::platform {

AudioInput::StartResult FakeAudioInput::start(const AudioFormat &format, int framesPerBuffer, BufferHandler handler)
{
    ++m_starts;
    if (!m_startError.isEmpty())
        return { false, m_startError };
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
    m_startedFormat = format;
    m_framesPerBuffer = framesPerBuffer;
    return { true, {} };
}

void FakeAudioInput::stop()
{
    std::lock_guard lock(m_mutex);
    m_handler = nullptr;
}

bool FakeAudioInput::push(const QByteArray &buffer)
{
    // Held across the call, so stop() waits for a buffer in flight, as the real input does.
    std::lock_guard lock(m_mutex);
    if (!m_handler)
        return false;
    m_handler(buffer.constData(), buffer.size());
    return true;
}

bool FakeAudioInput::isRunning() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<bool>(m_handler);
}

} // namespace quorvane::platform
