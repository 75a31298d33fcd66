/*
 * Adapts AudioCaptureService to the DictationCapture interface. Permission and recording state are
 * forwarded; a capture error thrown by start becomes a returned DictationError with its type name,
 * user sentence and a debug rendering from debugText; a finished clip is moved field by field into
 * the interface's Clip.
 */
#include "Quorvane/dictation/DictationCaptureAdapter.h"

#include "Quorvane/dictation/AudioCaptureService.h"

namespace quorvane {

namespace {

QString debugText(const AudioCaptureService::CaptureError &error)
{
    using Kind = AudioCaptureService::CaptureError::Kind;
    switch (error.kind()) {
    case Kind::engineStartFailed:
        return QStringLiteral("engineStartFailed(") + error.underlying() + QLatin1Char(')');
    case Kind::alreadyRecording:
        return QStringLiteral("alreadyRecording");
    case Kind::noInputDevice:
        return QStringLiteral("noInputDevice");
    case Kind::formatUnavailable:
        return QStringLiteral("formatUnavailable");
    case Kind::microphonePermissionDenied:
        return QStringLiteral("microphonePermissionDenied");
    }
    // Reached only for a kind value outside the listed enumerators, and then gives empty debug
    // text.
    return {};
}

} // namespace

QCoro::Task<bool> DictationCaptureAdapter::requestPermissionIfNeeded()
{
    co_return co_await m_capture.requestPermissionIfNeeded();
}

DictationResult<> DictationCaptureAdapter::start()
{
    try {
        // Only AudioCaptureService::CaptureError is turned into a result; any other exception
        // passes on to the caller.
        m_capture.start();
    } catch (const AudioCaptureService::CaptureError &error) {
        return DictationError { QStringLiteral("AudioCaptureService.CaptureError"), error.description(),
            debugText(error) };
    }
    return {};
}

std::optional<DictationCapture::Clip> DictationCaptureAdapter::stop()
{
    auto clip = m_capture.stop();
    if (!clip)
        return std::nullopt;
    // The WAV bytes are moved out of the service's clip rather than copied.
    return Clip { std::move(clip->wav), clip->duration, clip->peakMagnitude };
}

bool DictationCaptureAdapter::isRecording() const
{
    return m_capture.isRecording();
}

} // namespace quorvane
