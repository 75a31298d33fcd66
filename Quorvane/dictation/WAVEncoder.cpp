/*
 * Builds a WAV clip by writing the 44-byte RIFF header one field at a time in little-endian order,
 * then appending the PCM bytes unchanged. `encode` uses the two append helpers for every numeric
 * field.
 */
#include "Quorvane/dictation/WAVEncoder.h"

#include <stdexcept>

namespace quorvane::WAVEncoder {

void appendUInt32LE(QByteArray &data, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        data.append(char((value >> (8 * i)) & 0xff));
}

void appendUInt16LE(QByteArray &data, quint16 value)
{
    data.append(char(value & 0xff));
    data.append(char((value >> 8) & 0xff));
}

QByteArray encode(const QByteArray &pcm, quint32 sampleRate, quint16 channels, quint16 bitsPerSample)
{
    // Anything larger would wrap the size fields and corrupt the clip.
    if (!fitsHeader(quint64(pcm.size())))
        throw std::length_error("WAVEncoder: PCM data too large for a WAV header");
    const quint32 dataSize = quint32(pcm.size());
    // For example, 16000 Hz mono 16-bit gives a byte rate of 32000 and a block align of 2. The
    // quint64 cast keeps the product from wrapping before the division.
    const quint32 byteRate = quint32(quint64(sampleRate) * channels * bitsPerSample / 8);
    const quint16 blockAlign = quint16(channels * bitsPerSample / 8);

    QByteArray wav;
    wav.reserve(44 + pcm.size());
    wav.append("RIFF", 4);
    // The RIFF size counts everything after this field: the 44-byte header less 8 bytes, plus the
    // data.
    appendUInt32LE(wav, dataSize + 36);
    wav.append("WAVE", 4);
    wav.append("fmt ", 4);
    appendUInt32LE(wav, 16);
    appendUInt16LE(wav, 1);
    appendUInt16LE(wav, channels);
    appendUInt32LE(wav, sampleRate);
    appendUInt32LE(wav, byteRate);
    appendUInt16LE(wav, blockAlign);
    appendUInt16LE(wav, bitsPerSample);
    wav.append("data", 4);
    appendUInt32LE(wav, dataSize);
    wav.append(pcm);
    return wav;
}

} // namespace quorvane::WAVEncoder
