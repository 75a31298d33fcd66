// The incoming sign-in redirect, which anyone can open. Parameters come only from the redirect
// address itself; the code, state and error put into one are read back exactly, a repeated one
// makes it ambiguous; the error shown is an OAuth error code or "unknown_error".
#include "fuzz/FuzzSupport.h"

#include "TrelvoAccount/signin/OidcRedirect.h"

#include <QUrlQuery>

using namespace trelvo;
using quorvane::fuzz::quoted;
using quorvane::fuzz::require;

namespace {

const QUrl redirect(QStringLiteral("quorvane://auth/callback"));

bool isErrorCode(const QString &text)
{
    if (text.isEmpty() || text.size() > 64)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'
            || c == u'-' || c == u'.';
    });
}

bool hasNoncharacter(const QString &text)
{
    const QList<uint> codePoints = text.toUcs4();
    return std::any_of(codePoints.begin(), codePoints.end(),
        [](uint c) { return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE; });
}

QString encoded(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);
    const QString code = quorvane::fuzz::consumeText(provider, 64);
    const QString state = quorvane::fuzz::consumeText(provider, 64);
    const QString error = quorvane::fuzz::consumeText(provider, 80);
    const bool repeat = provider.ConsumeBool();
    const QByteArray raw = quorvane::fuzz::remainingBytes(provider);

    // Any text: parameters only for the redirect address.
    const QUrl url(QString::fromUtf8(raw), QUrl::StrictMode);
    const auto read = OidcRedirect::read(raw, redirect);
    require(read.has_value() == OidcRedirect::matches(url, redirect), "parameters come only from the redirect");
    if (read) {
        require(url.scheme().compare(QStringLiteral("quorvane"), Qt::CaseInsensitive) == 0
                && url.host() == QLatin1String("auth")
                && url.adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyDecoded) == QLatin1String("/callback"),
            "the redirect is quorvane://auth/callback", quoted(url.toString()));
        for (const auto *value : { &read->code, &read->state, &read->error })
            require(!value->has_value() || !(*value)->isEmpty(), "an empty parameter is absent");
    }

    // A redirect carrying known values gives them back.
    const QString text = QStringLiteral("quorvane://auth/callback?x=1&code=") + encoded(code)
        + QStringLiteral("&state=") + encoded(state) + QStringLiteral("&error=") + encoded(error)
        + (repeat ? QStringLiteral("&state=") : QString());
    const auto parameters = OidcRedirect::read(text.toUtf8(), redirect);
    require(parameters.has_value(), "the redirect address is recognised", quoted(text));
    // Text that is not valid UTF-16 has no UTF-8 form of its own to travel in, and Qt's address
    // decoding turns a Unicode noncharacter into replacement characters.
    const auto travels = [](const QString &text) { return text.isValidUtf16() && !hasNoncharacter(text); };
    if (travels(code) && travels(state) && travels(error)) {
        const auto orAbsent = [](const QString &v) { return v.isEmpty() ? std::nullopt : std::optional(v); };
        require(parameters->code == orAbsent(code) && parameters->error == orAbsent(error), "code and error read back",
            quoted(text));
        require(parameters->ambiguous == repeat && (repeat || parameters->state == orAbsent(state)),
            "the state reads back, and a repeated one is ambiguous", quoted(text));
    }

    const QString shown = OidcRedirect::displayableErrorCode(error);
    require(shown == (isErrorCode(error) ? error : QStringLiteral("unknown_error")),
        "the error shown is a checked OAuth code", quoted(error));
    return 0;
}
