// The transcription endpoint's reply: a status and a body become the transcript or one of the
// documented errors, never anything else. A 2xx JSON object with a string "text" gives that text
// without its surrounding white space; the reply's fields survive being written and read again.
#include "fuzz/FuzzSupport.h"

#include "Quorvane/dictation/TranscriptionService.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace quorvane;
using quorvane::fuzz::quoted;
using quorvane::fuzz::require;
using Kind = TranscriptionService::TranscribeError::Kind;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);
    // Mostly real statuses, sometimes anything.
    const int status
        = provider.ConsumeBool() ? provider.ConsumeIntegralInRange(100, 599) : provider.ConsumeIntegral<int>();
    const QByteArray body = fuzz::remainingBytes(provider);

    const auto decoded = TranscriptionService::ProxyResponse::decode(body);
    const bool success = status >= 200 && status <= 299;
    try {
        const auto response = TranscriptionService::interpretReply(status, body);
        require(success && decoded && decoded->text, "only a 2xx reply with a text is a transcript");
        require(response.text == decoded->text->trimmed(), "the transcript is the text trimmed", quoted(response.text));
    } catch (const TranscriptionService::TranscribeError &error) {
        switch (error.kind()) {
        case Kind::decode:
            require(success && (!decoded || !decoded->text), "a decoding error is a 2xx reply without a text");
            break;
        case Kind::serverNotConfigured:
            require(status == 503 && decoded.has_value(), "only the service's own 503 means not configured");
            break;
        case Kind::http:
            require(!success && !(status == 503 && decoded), "an HTTP error is a failure status");
            require(error.status() == status, "it keeps the status");
            break;
        default:
            quorvane::fuzz::fail("a reply gives no transport or size error");
        }
        require(!error.description().isEmpty(), "every error has a sentence for the user");
    }

    if (!decoded)
        return 0;
    QJsonObject written;
    if (decoded->text)
        written.insert(QStringLiteral("text"), *decoded->text);
    if (decoded->error)
        written.insert(QStringLiteral("error"), *decoded->error);
    const auto reread = TranscriptionService::ProxyResponse::decode(QJsonDocument(written).toJson());
    require(reread && reread->text == decoded->text && reread->error == decoded->error,
        "the reply's fields read back the same");
    return 0;
}
