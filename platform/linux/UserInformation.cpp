#include "platform/linux/UserInformation.h"

#include <QRegularExpression>

namespace quorvane::platform {

namespace {

/// The proxy variables the library reads, in its order of preference.
constexpr const char *proxyVariables[] = { "https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY" };

/// A quoted address (quotes included) without its user information ("user:password@"): from the
/// address's start (after "scheme://", when it has one) up to its last "@".
QString cutUserInformation(const QString &quoted)
{
    const qsizetype scheme = quoted.indexOf(QLatin1String("://"));
    const qsizetype start = scheme < 0 ? 1 : scheme + 3;
    const qsizetype at = quoted.lastIndexOf(QLatin1Char('@'));
    return at < start ? quoted : quoted.left(start) + quoted.mid(at + 1);
}

} // namespace

QString withoutUserInformation(QString text)
{
    for (const char *name : proxyVariables) {
        const QString value = qEnvironmentVariable(name);
        if (value.contains(QLatin1Char('@')))
            text.replace(value, QLatin1Char('$') + QLatin1String(name));
    }
    // The library quotes only addresses from the environment today; these keep the user
    // information of any other address out all the same (one given in code, a variable read in a
    // form it was not written in).
    static const QRegularExpression quoted(QStringLiteral(R"('[^']*@[^']*'|"[^"]*@[^"]*")"));
    for (qsizetype from = 0;;) {
        const QRegularExpressionMatch match = quoted.match(text, from);
        if (!match.hasMatch())
            break;
        const QString cut = cutUserInformation(match.captured());
        text.replace(match.capturedStart(), match.capturedLength(), cut);
        from = match.capturedStart() + cut.size();
    }
    static const QRegularExpression address(QStringLiteral(R"(([A-Za-z][A-Za-z0-9+.\-]*://)[^\s/]*@)"));
    text.replace(address, QStringLiteral("\\1"));
    return text;
}

} // namespace quorvane::platform
