#pragma once

#include "platform/AudioInput.h"

#include <QByteArray>

#include <memory>
#include <vector>

namespace quorvane {

class PolyphaseResampler;

/// Converts interleaved input of any rate, channel count and sample format to 16 kHz mono signed
/// 16-bit little-endian PCM. Stateful: the resampling filter carries its history from one buffer to
/// the next, so buffer edges leave no mark. Input that already has the target format passes unchanged.
class AudioFormatConverter
{
public:
    static constexpr int targetSampleRate = 16000;

    /// Nothing when the input format cannot be converted.
    [[nodiscard]] static std::unique_ptr<AudioFormatConverter> create(const platform::AudioFormat &input);
    ~AudioFormatConverter();
    AudioFormatConverter(const AudioFormatConverter &) = delete;
    AudioFormatConverter &operator=(const AudioFormatConverter &) = delete;

    /// Converts whole frames of `bytes`; a trailing partial frame is ignored.
    [[nodiscard]] QByteArray convert(const char *data, qsizetype bytes);
    /// The samples still held in the filter at the end of the input (its delay line).
    [[nodiscard]] QByteArray flush();

    [[nodiscard]] const platform::AudioFormat &inputFormat() const { return m_input; }
    [[nodiscard]] bool isPassthrough() const { return m_resampler == nullptr; }

private:
    explicit AudioFormatConverter(const platform::AudioFormat &input);
    QByteArray takeOutput();

    platform::AudioFormat m_input;
    std::unique_ptr<PolyphaseResampler> m_resampler;
    std::vector<float> m_out;
};

} // namespace quorvane
