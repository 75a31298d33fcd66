#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace quorvane {

/// Wraps PCM bytes in a 44-byte RIFF/WAVE header (integer PCM, little-endian).
namespace WAVEncoder {

/// The clip: header then `pcm` unchanged. Throws std::length_error when the PCM is too large for
/// the header's 32-bit size fields.
[[nodiscard]] QByteArray encode(const QByteArray &pcm, quint32 sampleRate, quint16 channels, quint16 bitsPerSample);

void appendUInt32LE(QByteArray &data, quint32 value);
void appendUInt16LE(QByteArray &data, quint16 value);

} // namespace WAVEncoder

} // namespace quorvane
