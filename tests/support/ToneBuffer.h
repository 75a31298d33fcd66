#pragma once

#include <QByteArray>

#include <cmath>

namespace quorvane::test {

/// 100 ms of a 440 Hz tone at half scale, 48 kHz stereo float: loud enough for the silence gate.
inline QByteArray toneBuffer()
{
    constexpr int frames = 4800;
    QByteArray bytes(frames * 2 * int(sizeof(float)), Qt::Uninitialized);
    auto *samples = reinterpret_cast<float *>(bytes.data());
    for (int i = 0; i < frames; ++i) {
        const float v = 0.5f * float(std::sin(2.0 * M_PI * 440.0 * i / 48000.0));
        samples[2 * i] = v;
        samples[2 * i + 1] = v;
    }
    return bytes;
}

} // namespace quorvane::test
