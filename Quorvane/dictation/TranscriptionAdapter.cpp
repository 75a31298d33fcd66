/*
 * Wraps the transcription client's coroutine so callers get a DictationResult instead of an
 * exception. A successful reply yields its text. A thrown TranscribeError is caught and becomes a
 * DictationError holding a fixed type name, the user-facing description and a debug rendering
 * built from the error's kind and the fields that kind fills.
 */
#include "Quorvane/dictation/TranscriptionAdapter.h"

#include "Quorvane/dictation/TranscriptionService.h"

namespace quorvane {

namespace {

// Renders only the fields each kind fills; for example, an http error with status 500 and body
// oops becomes http(status: 500, body: "oops").
QString debugDescription(const TranscriptionService::TranscribeError &error)
{
    using Kind = TranscriptionService::TranscribeError::Kind;
    switch (error.kind()) {
    case Kind::payloadTooLarge:
        return QStringLiteral("payloadTooLarge(bytes: %1)").arg(error.bytes());
    case Kind::transport:
        return QStringLiteral("transport(%1)").arg(error.underlying());
    case Kind::http:
        return QStringLiteral("http(status: %1, body: \"%2\")").arg(error.status()).arg(error.body());
    case Kind::decode:
        return QStringLiteral("decode(%1)").arg(error.underlying());
    case Kind::serverNotConfigured:
        return QStringLiteral("serverNotConfigured");
    case Kind::sessionEnded:
        return QStringLiteral("sessionEnded");
    }
    // Reached only for a kind value outside the enumerators; it yields an empty string.
    return {};
}

} // namespace

TranscriptionAdapter::TranscriptionAdapter(TranscriptionService &service)
    : m_service(service)
{
}

QCoro::Task<DictationResult<QString>> TranscriptionAdapter::transcribe(
    QByteArray wav, std::optional<QString> prompt, bool onboardingTest)
{
    try {
        const TranscriptionService::Response response
            = co_await m_service.transcribe(std::move(wav), std::move(prompt), onboardingTest);
        co_return DictationResult<QString>(response.text);
    } catch (const TranscriptionService::TranscribeError &error) {
        co_return DictationResult<QString>(
            DictationError{QStringLiteral("TranscribeError"), error.description(), debugDescription(error)});
    }
}

} // namespace quorvane
