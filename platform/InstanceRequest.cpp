/*
 * Turns an InstanceRequest into its line-based wire text and back. encode writes only what decode
 * accepts: it leaves out URLs or a token that may not travel instead of failing. decode refuses
 * the whole message for any single broken line. A receiver buffers bytes until isComplete sees the
 * closing "end" line, then calls decode.
 */
#include "platform/InstanceRequest.h"

namespace quorvane::platform {

namespace {

const QByteArray header = QByteArrayLiteral("quorvane-instance/1");
const QByteArray terminator = QByteArrayLiteral("end");

} // namespace

bool InstanceRequest::isForwardableUrl(const QUrl &url)
{
    return url.isValid() && url.scheme().compare(QLatin1String("quorvane"), Qt::CaseInsensitive) == 0;
}

bool InstanceRequest::isValidToken(const QString &token)
{
    // Every accepted character is ASCII, so the character count checked here equals the byte count
    // on the wire.
    if (token.isEmpty() || token.size() > maxTokenBytes)
        return false;
    for (QChar c : token) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

QByteArray InstanceRequest::encode() const
{
    QByteArray out = header + '\n';
    if (isValidToken(activationToken))
        out += "token " + activationToken.toLatin1() + '\n';
    qsizetype count = 0;
    for (const QUrl &url : urls) {
        const QByteArray encoded = url.toEncoded();
        // The +4 is the "url " prefix, so a written line never exceeds the limit decode checks;
        // once maxUrls URLs are written, the rest are skipped.
        if (!isForwardableUrl(url) || count == maxUrls || encoded.size() + 4 > maxLineBytes)
            continue;
        out += "url " + encoded + '\n';
        ++count;
    }
    if (reopen)
        out += "reopen\n";
    out += terminator + '\n';
    return out;
}

bool InstanceRequest::isComplete(const QByteArray &buffer)
{
    return buffer.endsWith('\n' + terminator + '\n');
}

std::optional<InstanceRequest> InstanceRequest::decode(const QByteArray &message)
{
    if (message.size() > maxMessageBytes || !message.endsWith('\n'))
        return std::nullopt;
    // Dropping the final line feed before splitting keeps an empty last element out:
    // "quorvane-instance/1\nreopen\nend\n" gives three lines, and the loop reads only the middle
    // one.
    const QList<QByteArray> lines = message.chopped(1).split('\n');
    if (lines.size() < 2 || lines.first() != header || lines.last() != terminator)
        return std::nullopt;

    InstanceRequest request;
    bool sawToken = false;
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        if (line.size() > maxLineBytes)
            return std::nullopt;
        if (line == "reopen") {
            if (request.reopen)
                return std::nullopt;
            request.reopen = true;
        } else if (line.startsWith("url ")) {
            const QUrl url = QUrl::fromEncoded(line.mid(4), QUrl::StrictMode);
            if (!isForwardableUrl(url) || request.urls.size() == maxUrls)
                return std::nullopt;
            request.urls.append(url);
        } else if (line.startsWith("token ")) {
            const QString token = QString::fromLatin1(line.mid(6));
            if (sawToken || !isValidToken(token))
                return std::nullopt;
            sawToken = true;
            request.activationToken = token;
        } else {
            // An empty or unknown line, as from "\n\n" inside the message, refuses the message.
            return std::nullopt;
        }
    }
    return request;
}

} // namespace quorvane::platform
