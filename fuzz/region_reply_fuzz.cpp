// The region probe's reply: a flag is read exactly from a JSON object whose "eu" is true or false,
// and the same reply written again gives the same answer.
#include "fuzz/FuzzSupport.h"

#include "TrelvoAccount/telemetry/GeoProbeClient.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace trelvo;
using quorvane::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto eu = GeoProbeClient::decodeResponse(body);
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    const QJsonValue flag = document.object().value(QStringLiteral("eu"));
    const bool readable = error.error == QJsonParseError::NoError && document.isObject() && flag.isBool();
    require(eu.has_value() == readable, "a flag is read exactly from {\"eu\": <Boolean>}");
    if (!eu)
        return 0;
    require(*eu == flag.toBool(), "the flag is the reply's");
    require(GeoProbeClient::decodeResponse(document.toJson(QJsonDocument::Compact)) == eu,
        "the reply written again gives the same answer");
    return 0;
}
