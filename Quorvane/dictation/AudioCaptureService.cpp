/*
 * Records microphone audio for one dictation. start() checks permission and the input format,
 * creates a converter and a fresh TapState, and registers a handler that, on the capture thread,
 * converts each buffer to 16-bit PCM, appends it, raises the session peak and, at most every 40
 * ms, queues a display level to the meter. stop() halts the input, takes the TapState from the
 * service, flushes the converter's tail under the lock, joins the chunks and wraps them in a WAV
 * clip with its duration and peak. The service and the handler share the TapState, so a buffer
 * arriving after stop() finds no converter and is ignored.
 */
#include "Quorvane/dictation/AudioCaptureService.h"

#include "Quorvane/diagnostics/Log.h"
#include "Quorvane/dictation/AudioFormatConverter.h"
#include "Quorvane/dictation/AudioLevelMeter.h"
#include "Quorvane/dictation/WAVEncoder.h"
#include "platform/UptimeClock.h"

#include <QMetaObject>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace quorvane {

namespace {

// 40 ms in nanoseconds, the unit of the uptime clock; the least spacing between published levels.
constexpr quint64 levelInterval = 40'000'000; // ns

// The tap looks at about 256 evenly spaced samples of each buffer.
int thinningStep(int frames)
{
    // 4096 frames give a step of 16, so 256 samples are read; fewer than 512 frames give 1, so
    // every sample is read.
    return std::max(frames / 256, 1);
}

double magnitudeAt(const char *pcm, int index)
{
    // Reads the sample at index as little-endian signed 16-bit and scales it to roughly -1 to 1.
    return double(qFromLittleEndian<qint16>(pcm + 2 * index)) / 32767.0;
}

} // namespace

// Shared between the main thread and the capture thread; every field behind `lock`, since the
// audio input may still be delivering a buffer while stop() runs.
struct AudioCaptureService::TapState {
    std::mutex lock;
    std::unique_ptr<AudioFormatConverter> converter;
    std::vector<QByteArray> pcmChunks;
    quint64 lastLevelUpdateUptime = 0;
    double sessionPeakMagnitude = 0;

    void updateSessionPeak(const char *pcm, int frames)
    {
        if (frames <= 0)
            return;
        double peak = 0;
        for (int i = 0; i < frames; i += thinningStep(frames))
            peak = std::max(peak, std::abs(magnitudeAt(pcm, i)));
        // The peak only grows during a recording; stop() reads it and sets it back to 0.
        sessionPeakMagnitude = std::max(sessionPeakMagnitude, peak);
    }

    /// The level to publish, when one is due.
    std::optional<double> publishLevel(const char *pcm, int frames, quint64 now)
    {
        // With lastLevelUpdateUptime at 0, the first buffer publishes once the clock reads at
        // least 40 ms; the time is stored before the frame check, so an empty buffer still uses up
        // the slot.
        if (now - lastLevelUpdateUptime < levelInterval)
            return std::nullopt;
        lastLevelUpdateUptime = now;
        if (frames <= 0)
            return std::nullopt;
        double peak = 0;
        double sumSquares = 0;
        int count = 0;
        for (int i = 0; i < frames; i += thinningStep(frames)) {
            const double v = magnitudeAt(pcm, i);
            peak = std::max(peak, std::abs(v));
            sumSquares += v * v;
            ++count;
        }
        const double rms = std::sqrt(sumSquares / count);
        // The RMS boosted by 3.2 or the peak scaled by 0.8, whichever is larger, capped at 1: rms
        // 0.1 and peak 0.5 give max(0.32, 0.4) = 0.4.
        return std::min(1.0, std::max(rms * 3.2, 0.8 * peak));
    }
};

// m_what is built once from description(), which reads m_kind and m_underlying, so those two must
// stay declared before m_what; what() then returns a pointer that lives as long as the error.
AudioCaptureService::CaptureError::CaptureError(Kind kind, QString underlying)
    : m_kind(kind)
    , m_underlying(std::move(underlying))
    , m_what(description().toStdString())
{ }

QString AudioCaptureService::CaptureError::description() const
{
    switch (m_kind) {
    case Kind::engineStartFailed:
        return QStringLiteral("Audio engine failed to start: ") + m_underlying;
    case Kind::alreadyRecording:
        return QStringLiteral("Already recording.");
    case Kind::noInputDevice:
        return QStringLiteral("No audio input device available.");
    case Kind::formatUnavailable:
        return QStringLiteral("Couldn't create the target audio format.");
    case Kind::microphonePermissionDenied:
        return QStringLiteral("Microphone access was denied. Enable it in System Settings \u2192 Privacy & Security "
                              "\u2192 Microphone.");
    }
    // Reached only for a value outside the enumerators.
    return {};
}

AudioCaptureService::AudioCaptureService(AudioLevelMeter &levelMeter, platform::AudioInput &input,
    platform::MicrophoneAuthorization &microphone, const platform::UptimeClock &uptime, QObject *parent)
    : QObject(parent)
    , m_levelMeter(levelMeter)
    , m_input(input)
    , m_microphone(microphone)
    , m_uptime(uptime)
    , m_maxClipBytes(WAVEncoder::maxPcmBytes)
{ }

void AudioCaptureService::setMaxClipBytes(quint64 bytes)
{
    // Clamped so any clip kept can still be described by a WAV header.
    m_maxClipBytes = std::min(bytes, WAVEncoder::maxPcmBytes);
}

AudioCaptureService::~AudioCaptureService()
{
    // The handler's TapState stays alive through its own shared_ptr, independent of the service.
    if (m_isRecording)
        m_input.stop();
}

void AudioCaptureService::start()
{
    if (m_isRecording)
        (void)stop(); // the earlier clip is dropped

    if (m_microphone.status() != platform::MicrophoneAuthorization::Status::authorized)
        throw CaptureError(CaptureError::Kind::microphonePermissionDenied);

    const platform::AudioFormat inputFormat = m_input.inputFormat();
    // A sample rate of 0 or below is taken to mean there is no input device.
    if (inputFormat.sampleRate <= 0)
        throw CaptureError(CaptureError::Kind::noInputDevice);

    auto converter = AudioFormatConverter::create(inputFormat);
    if (!converter)
        throw CaptureError(CaptureError::Kind::formatUnavailable);

    auto tap = std::make_shared<TapState>();
    tap->converter = std::move(converter);
    // A new TapState for each recording: a late buffer from an earlier one holds that earlier
    // state and cannot add chunks to this one.
    m_tap = tap;
    scheduleMeterReset();

    // The handler holds the recording's state, not the service; level updates reach the meter
    // as queued calls on its own thread, dropped if the meter is gone.
    const platform::UptimeClock *uptime = &m_uptime;
    AudioLevelMeter *meterObject = &m_levelMeter;
    auto handler = [tap, uptime, meterObject](const char *data, qsizetype bytes) {
        std::optional<double> level;
        {
            std::lock_guard lock(tap->lock);
            // stop() resets the converter, so a buffer delivered after it is dropped here.
            if (!tap->converter)
                return;
            const QByteArray pcm = tap->converter->convert(data, bytes);
            // Two bytes per mono 16-bit frame.
            const int frames = int(pcm.size() / 2);
            if (frames <= 0)
                return;
            tap->pcmChunks.push_back(pcm);
            tap->updateSessionPeak(pcm.constData(), frames);
            level = tap->publishLevel(pcm.constData(), frames, uptime->uptimeNanoseconds());
        }
        // The level is computed under the lock but queued after it is released, so the capture
        // thread never holds the lock while posting to the meter.
        if (level) {
            const double value = *level;
            QMetaObject::invokeMethod(
                meterObject, [meterObject, value]() { meterObject->push(value); }, Qt::QueuedConnection);
        }
    };

    const auto result = m_input.start(inputFormat, tapBufferFrames, handler);
    if (!result.started) {
        // Dropping the tap leaves the service as before start(): no tap and not recording.
        m_tap.reset();
        throw CaptureError(CaptureError::Kind::engineStartFailed, result.errorDescription);
    }
    m_isRecording = true;
}

std::optional<AudioCaptureService::Clip> AudioCaptureService::stop()
{
    // A start() that threw leaves no tap and isRecording false, so this returns nothing.
    if (!m_isRecording || !m_tap)
        return std::nullopt;
    // A buffer the capture thread is still handling finishes under the lock before the tail is
    // taken below, or finds the converter gone.
    m_input.stop();
    m_isRecording = false;

    std::shared_ptr<TapState> tap = std::move(m_tap);
    double peak = 0;
    QByteArray pcm;
    {
        std::lock_guard lock(tap->lock);
        // The filter's delay line still holds the last few milliseconds of speech.
        const QByteArray tail = tap->converter->flush();
        if (!tail.isEmpty()) {
            tap->pcmChunks.push_back(tail);
            tap->updateSessionPeak(tail.constData(), int(tail.size() / 2));
        }
        tap->converter.reset();
        tap->lastLevelUpdateUptime = 0;
        peak = std::exchange(tap->sessionPeakMagnitude, 0.0);
        // Summing the sizes first lets the join allocate once.
        qsizetype total = 0;
        for (const QByteArray &chunk : tap->pcmChunks)
            total += chunk.size();
        pcm.reserve(total);
        for (const QByteArray &chunk : tap->pcmChunks)
            pcm.append(chunk);
        tap->pcmChunks.clear();
    }
    scheduleMeterReset();
    if (pcm.isEmpty())
        return std::nullopt;
    // m_maxClipBytes defaults to WAVEncoder::maxPcmBytes and setMaxClipBytes never raises it past
    // that.
    if (quint64(pcm.size()) > m_maxClipBytes) {
        // Too long for a WAV clip: no clip, rather than a failure thrown into the key handler.
        Log::warn(QStringLiteral("capture"),
            QStringLiteral("stop: the recording (%1 bytes) is too long for one clip and was dropped").arg(pcm.size()));
        return std::nullopt;
    }

    Clip clip;
    clip.wav = WAVEncoder::encode(pcm, quint32(targetSampleRate), quint16(targetChannels), 16);
    // Two bytes per frame at 16 kHz: 32000 bytes are 16000 frames, so 1.0 s.
    clip.duration = double(pcm.size() / 2) / targetSampleRate;
    clip.peakMagnitude = peak;
    return clip;
}

QCoro::Task<bool> AudioCaptureService::requestPermissionIfNeeded()
{
    using Status = platform::MicrophoneAuthorization::Status;
    // authorized answers true without asking; notDetermined shows the system prompt and returns
    // the user's answer; denied and restricted give false.
    switch (m_microphone.status()) {
    case Status::authorized:
        co_return true;
    case Status::notDetermined:
        co_return co_await m_microphone.requestAccess();
    case Status::denied:
    case Status::restricted:
        break;
    }
    co_return false;
}

void AudioCaptureService::scheduleMeterReset()
{
    AudioLevelMeter *meter = &m_levelMeter;
    // Runs on the meter object's own thread through its event loop rather than directly here.
    QMetaObject::invokeMethod(
        meter, [meter]() { meter->reset(); }, Qt::QueuedConnection);
}

} // namespace quorvane
