// Redaction of log text. A secret planted in any text (unpaired surrogates included) in one of the
// forms the rules promise to catch never survives: a keyed secret ("password=…", "token: …",
// "\"token\":\"…\"", a key word and one white-space character), a bearer token, a JWT, an e-mail
// address or an IPv4 address. The account library's endpoint text never keeps a query or fragment.
#include "fuzz/FuzzSupport.h"

#include "Quorvane/diagnostics/DiagnosticRedaction.h"
#include "TrelvoAccount/client/TrelvoRedaction.h"

#include <array>
#include <string>

using namespace quorvane;
using quorvane::fuzz::consumeLetters;
using quorvane::fuzz::quoted;
using quorvane::fuzz::require;

namespace {

template <std::size_t N> QString oneOf(FuzzedDataProvider &data, const std::array<const char *, N> &choices)
{
    return QString::fromLatin1(choices[data.ConsumeIntegralInRange<std::size_t>(0, N - 1)]);
}

QString anyCase(FuzzedDataProvider &data, const QString &word)
{
    QString out;
    for (const QChar c : word)
        out += data.ConsumeBool() ? c.toUpper() : c;
    return out;
}

const std::array<const char *, 16> keyWords { "bearer", "authorization", "token", "cookie", "secret", "password",
    "apikey", "api_key", "refresh_token", "access_token", "tas_", "tac_", "tre_", "sk_", "pl_", "pk_" };
const std::array<const char *, 13> separators { "=", ":", " = ", ": ", ":\t", "\":\"", "\": \"", "\" : \"", "\"=\"",
    ":\"", " ", "\t", "\n" };
// Characters that may stand before a planted form and after it: none belongs to a value.
const std::array<const char *, 8> joiners { " ", "\n", "\"", "{", ",", "(", "[", "\t" };
const std::array<const char *, 8> terminators { " ", "\"", ",", "}", "\n", ")", ";", "\t" };
const char *valueLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";

// The planted form (what must go) inside the text that carries it.
struct Plant {
    QString text;
    QString secret;
};

Plant plant(FuzzedDataProvider &data)
{
    switch (data.ConsumeIntegralInRange(0, 4)) {
    case 0: {
        const QString secret = consumeLetters(data, valueLetters, 6, 40);
        return { anyCase(data, oneOf(data, keyWords)) + oneOf(data, separators) + secret, secret };
    }
    case 1: {
        const QString secret = consumeLetters(data, valueLetters, 6, 40) + consumeLetters(data, ".=", 0, 2);
        return { anyCase(data, QStringLiteral("bearer")) + consumeLetters(data, " \t", 1, 3) + secret, secret };
    }
    case 2: {
        // A signature is base64url of 32 or more bytes: it holds a letter or digit somewhere.
        const QString jwt = QStringLiteral("eyJ") + consumeLetters(data, valueLetters, 1, 30) + QLatin1Char('.')
            + consumeLetters(data, valueLetters, 1, 30) + QLatin1Char('.') + consumeLetters(data, valueLetters, 8, 40)
            + consumeLetters(data, "aZ09", 1, 1);
        return { jwt, jwt };
    }
    case 3: {
        const QString email = consumeLetters(data, "abcxyzABC019._%+-", 1, 20) + QLatin1Char('@') + consumeLetters(data, "abcxyz019.-", 1, 20)
            + QLatin1Char('.') + consumeLetters(data, "abcdefXYZ", 2, 6);
        return { email, email };
    }
    default: {
        QString address;
        for (int i = 0; i < 4; ++i)
            address += (i ? QStringLiteral(".") : QString()) + QString::number(data.ConsumeIntegralInRange(0, 255));
        return { address, address };
    }
    }
}

void checkLogText(FuzzedDataProvider &data)
{
    const QString before = fuzz::consumeText(data, 200);
    const QString joiner = oneOf(data, joiners);
    const Plant planted = plant(data);
    const QString terminator = oneOf(data, terminators);
    const QString after = fuzz::remainingText(data);
    const QString text = before + joiner + planted.text + terminator + after;

    // The secret must occur only where it was planted, and not be part of a replacement text.
    if (text.count(planted.secret) != 1
        || QStringLiteral("Bearer <redacted> <jwt-redacted> <secret-redacted>"
                          " <email-redacted> <ipv4-redacted> <id-redacted>")
               .contains(planted.secret))
        return;
    const QString redacted = DiagnosticRedaction::redact(text);
    require(!redacted.contains(planted.secret), "a planted secret never survives redaction",
        quoted(text) + QStringLiteral(" -> ") + quoted(redacted));
    require(redacted.isValidUtf16(), "redacted text is valid UTF-16", quoted(redacted));
}

void checkEndpoint(FuzzedDataProvider &data)
{
    const QString path = fuzz::consumeText(data, 100);
    const QString query = data.ConsumeBool() ? QStringLiteral("?token=") : QStringLiteral("#access_token=");
    const QString rest = fuzz::remainingText(data);
    const QString secret = QStringLiteral("s3cr3t");
    const QString text = path + query + secret + rest;
    const QString endpoint = trelvo::TrelvoRedaction::endpoint(text);
    require(text.startsWith(endpoint), "the endpoint is a beginning of the text");
    require(!endpoint.contains(QLatin1Char('?')) && !endpoint.contains(QLatin1Char('#')) && !endpoint.contains(secret),
        "the endpoint keeps no query or fragment", quoted(endpoint));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);
    if (provider.ConsumeIntegralInRange(0, 7) == 0)
        checkEndpoint(provider);
    else
        checkLogText(provider);
    return 0;
}
