#pragma once

#include <QtGlobal>

#include <cstdint>
#include <memory>
#include <vector>

namespace quorvane {

/// Band-limited conversion of mono float samples from one rate to another with a windowed-sinc
/// polyphase filter: flat within 0.001 dB to seven eighths of the lower Nyquist frequency and at
/// least 100 dB down from 17/16 of it. Output sample n stands for the input instant n × input
/// rate ÷ output rate: the filter looks ahead but does not shift the signal in time. Stateful: samples carry over from
/// one call to the next, so how the input is cut into buffers leaves no mark on the output.
class PolyphaseResampler
{
public:
    PolyphaseResampler(int inputRate, int outputRate);
    ~PolyphaseResampler();
    PolyphaseResampler(const PolyphaseResampler &) = delete;
    PolyphaseResampler &operator=(const PolyphaseResampler &) = delete;

    /// Room for `count` more input samples; write them there, then call `process`.
    [[nodiscard]] float *inputSpace(qsizetype count);
    /// Appends to `out` every output sample that the input so far determines.
    void process(std::vector<float> &out);
    /// Ends the input (silence follows it), appends the remaining output samples, one for each
    /// output instant before the end of the input, and starts over.
    void flush(std::vector<float> &out);

    struct Filter;

private:
    void reset();
    void produce(std::vector<float> &out, std::int64_t outputLimit);

    std::shared_ptr<const Filter> m_filter;
    // Input samples that a future output still needs; m_pending[0] is input sample m_pendingStart.
    std::vector<float> m_pending;
    std::int64_t m_pendingStart = 0;
    std::int64_t m_inputCount = 0;
    std::int64_t m_nextOutput = 0;
};

} // namespace quorvane
