// The two JSON writers, the pretty one of stored files and the compact one of the account library:
// whatever JSON the reader takes is written into text that reads back as the same value.
#include "fuzz/FuzzSupport.h"

#include "TrelvoAccount/client/TrelvoDecodingError.h"
#include "TrelvoAccount/client/TrelvoJSON.h"
#include "platform/IsoJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace quorvane;

namespace {

// A document that is not an object is taken as an array; this is only applied to documents that
// parsed without error.
QJsonValue root(const QJsonDocument &document)
{
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);

    bool isObject = false;
    // isObject is set only after decodeObject returns, so a TrelvoDecodingError leaves it false;
    // the check after the block compares that verdict with the Qt reader's.
    try {
        const QJsonObject object = trelvo::TrelvoJSON::decodeObject(bytes);
        isObject = true;
        fuzz::require(error.error == QJsonParseError::NoError && document.isObject() && object == document.object(),
            "the account library reads what the JSON reader reads");
        const QByteArray compact = trelvo::TrelvoJSON::encodeObject(object);
        fuzz::require(trelvo::TrelvoJSON::decodeObject(compact) == object, "compact output reads back the same");
    } catch (const trelvo::TrelvoDecodingError &) { }
    fuzz::require(isObject == (error.error == QJsonParseError::NoError && document.isObject()),
        "the account library refuses exactly what is not one object");

    // The pretty writer is tested on every value the Qt reader accepts, arrays included, not only
    // objects.
    if (error.error != QJsonParseError::NoError)
        return 0;
    const QJsonValue value = root(document);
    const QByteArray pretty = platform::IsoJson::encodePretty(value);
    // Output is required to end without a line feed.
    fuzz::require(!pretty.endsWith('\n'), "pretty output ends without a line feed");
    QJsonParseError prettyError {};
    const QJsonDocument reread = QJsonDocument::fromJson(pretty, &prettyError);
    fuzz::require(
        prettyError.error == QJsonParseError::NoError, "pretty output is JSON", QString::fromUtf8(pretty.left(400)));
    fuzz::require(
        root(reread) == value, "pretty output reads back the same value", QString::fromUtf8(pretty.left(400)));
    // Writing the value read back must reproduce the same bytes, so the pretty form is stable once
    // written.
    fuzz::require(platform::IsoJson::encodePretty(root(reread)) == pretty, "writing it again gives the same bytes");
    return 0;
}
