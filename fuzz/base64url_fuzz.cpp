// base64url without padding: any bytes survive encoding and decoding; a text decodes only when it
// is made of the alphabet with a possible length, and then re-encodes to the same value.
#include "fuzz/FuzzSupport.h"

#include "TrelvoAccount/client/Base64Url.h"

using namespace trelvo;
using quorvane::fuzz::quoted;
using quorvane::fuzz::require;

namespace {

bool inAlphabet(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'-' || u == u'_';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QString encoded = Base64Url::encode(bytes);
    require(std::all_of(encoded.begin(), encoded.end(), inAlphabet), "the encoding uses the alphabet only",
        quoted(encoded));
    require(encoded.size() % 4 != 1, "no encoding has a length of 4n+1");
    const auto decoded = Base64Url::decode(encoded);
    require(decoded && *decoded == bytes, "bytes survive encoding and decoding", quoted(encoded));

    const QString text = quorvane::fuzz::text(std::string_view(reinterpret_cast<const char *>(data), size));
    const auto value = Base64Url::decode(text);
    if (!value)
        return 0;
    // Padding is taken too: up to two "=" completing a multiple of four characters.
    QString unpadded = text;
    while (unpadded.endsWith(QLatin1Char('=')))
        unpadded.chop(1);
    const qsizetype padding = text.size() - unpadded.size();
    require(std::all_of(unpadded.begin(), unpadded.end(), inAlphabet) && unpadded.size() % 4 != 1
            && (padding == 0 || (padding <= 2 && text.size() % 4 == 0)),
        "only the alphabet, at a possible length, decodes", quoted(text));
    require(value->size() == unpadded.size() * 3 / 4, "every character but the spare bits carries data", quoted(text));
    // The last character may carry spare bits that encoding writes as zeros: compare values, not texts.
    const auto again = Base64Url::decode(Base64Url::encode(*value));
    require(again && *again == *value, "a decoded value re-encodes to itself", quoted(text));
    return 0;
}
