#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace quorvane {

/// Wraps PCM bytes in a 44-byte RIFF/WAVE header (integer PCM, little-endian).
namespace WAVEncoder {

/// The most PCM bytes the header's 32-bit size fields can describe: the RIFF size holds the PCM
/// size plus 36.
inline constexpr quint64 maxPcmBytes = 0xFFFF'FFFFull - 36;

/// Whether `pcmBytes` of PCM fit the header; check before `encode`.
[[nodiscard]] constexpr bool fitsHeader(quint64 pcmBytes)
{
    return pcmBytes <= maxPcmBytes;
}

/// The clip: header then `pcm` unchanged. Throws std::length_error when the PCM does not fit the
/// header (`fitsHeader`).
[[nodiscard]] QByteArray encode(const QByteArray &pcm, quint32 sampleRate, quint16 channels, quint16 bitsPerSample);

void appendUInt32LE(QByteArray &data, quint32 value);
void appendUInt16LE(QByteArray &data, quint16 value);

} // namespace WAVEncoder

} // namespace quorvane
