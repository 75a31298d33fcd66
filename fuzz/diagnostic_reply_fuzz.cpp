// The diagnostics service's replies. An error reply yields its "error" text, else its "message"
// text, else nothing, and the same after being written again; a text cut for the report's
// metadata stays within its byte limit and never splits a character.
#include "fuzz/FuzzSupport.h"

#include "Quorvane/diagnostics/DiagnosticUploader.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace quorvane;
using quorvane::fuzz::quoted;
using quorvane::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);
    const auto limit = provider.ConsumeIntegralInRange<qsizetype>(0, 200);
    const QString text = fuzz::consumeText(provider, 300);
    const QByteArray body = fuzz::remainingBytes(provider);

    const auto message = DiagnosticUploader::parseError(body);
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    const QJsonValue error = object.value(QStringLiteral("error"));
    const QJsonValue fallback = object.value(QStringLiteral("message"));
    const std::optional<QString> expected = error.isString() ? std::optional(error.toString())
        : fallback.isString()                                ? std::optional(fallback.toString())
                                                             : std::nullopt;
    require(message == expected, "the error text is \"error\", else \"message\"");
    if (!object.isEmpty())
        require(DiagnosticUploader::parseError(QJsonDocument(object).toJson()) == message,
            "the reply written again gives the same text");

    const QString cut = DiagnosticUploader::truncate(text, limit);
    if (text.toUtf8().size() <= limit)
        require(cut == text, "a text within the limit is kept whole", quoted(text));
    else
        require(cut.toUtf8().size() <= limit, "a cut text fits the limit", quoted(text));
    require(text.toUtf8().startsWith(cut.toUtf8()), "the cut keeps the beginning", quoted(text));
    return 0;
}
