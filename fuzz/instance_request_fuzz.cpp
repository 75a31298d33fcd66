// What a second start of the app sends the running one over the local socket. A message is taken
// whole or refused whole; what is taken is written back into a message that reads as the same
// request; a message is never taken before it is complete.
#include "fuzz/FuzzSupport.h"

#include "platform/InstanceRequest.h"

using quorvane::fuzz::require;
using quorvane::platform::InstanceRequest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray message(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto request = InstanceRequest::decode(message);
    if (!request)
        return 0;
    require(InstanceRequest::isComplete(message), "only a complete message is taken");
    require(request->urls.size() <= InstanceRequest::maxUrls, "at most maxUrls addresses");
    for (const QUrl &url : request->urls)
        require(InstanceRequest::isForwardableUrl(url), "only the app's own addresses", url.toString());
    require(request->activationToken.isEmpty() || InstanceRequest::isValidToken(request->activationToken),
        "a token that may travel");
    const QByteArray written = request->encode();
    const auto reread = InstanceRequest::decode(written);
    // Addresses compare by their encoded form: QUrl keeps a Unicode noncharacter it was given as it
    // is but one read from its percent-encoded form encoded, and then finds the two unequal.
    const auto encoded = [](const QList<QUrl> &urls) {
        QList<QByteArray> out;
        for (const QUrl &url : urls)
            out.append(url.toEncoded());
        return out;
    };
    require(reread && reread->reopen == request->reopen && reread->activationToken == request->activationToken
            && encoded(reread->urls) == encoded(request->urls),
        "the request written back reads the same", QString::fromUtf8(written));
    return 0;
}
