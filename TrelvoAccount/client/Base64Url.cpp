#include "TrelvoAccount/client/Base64Url.h"

namespace trelvo::Base64Url {

QString encode(const QByteArray &data)
{
    return QString::fromLatin1(data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QByteArray> decode(const QString &text)
{
    QByteArray standard;
    standard.reserve(text.size() + 3);
    for (const QChar c : text) {
        // "+" and "/" belong to standard base64, not to this alphabet.
        if (c.unicode() > 0x7f || c == u'+' || c == u'/')
            return std::nullopt;
        const char ascii = static_cast<char>(c.unicode());
        standard.append(ascii == '-' ? '+' : ascii == '_' ? '/' : ascii);
    }
    // Padding, when the text has some, must complete the last group of four itself.
    if (standard.contains('=') && standard.size() % 4 != 0)
        return std::nullopt;
    while (standard.size() % 4 != 0)
        standard.append('=');
    const auto result = QByteArray::fromBase64Encoding(
        standard, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return result.decoded;
}

} // namespace trelvo::Base64Url
