#include "Quorvane/diagnostics/DiagnosticRedaction.h"

#include "platform/TextRepair.h"

#include <QRegularExpression>

#include <array>

namespace quorvane::DiagnosticRedaction {

namespace {

struct Rule {
    QRegularExpression pattern;
    QString replacement;
};

const std::array<Rule, 8> &rules()
{
    const auto options = QRegularExpression::UseUnicodePropertiesOption;
    // The key words of keyed secrets; the separator after one: "=", ":" with optional spaces, or
    // one white-space character, and (for JSON) quotes around either side; a value's characters.
    static const QString keyWords = QStringLiteral("(?:bearer|authorization|token|cookie|secret|password|apikey|"
                                                   "api_key|refresh_token|access_token|tas_|tac_|tre_|sk_|pl_|pk_)");
    static const QString separator = QStringLiteral("(?:\"?[ \\t]*[=:][ \\t]*\"?|\\s)");
    static const QString value = QStringLiteral("[A-Za-z0-9\\-_.=]+");
    // A value never starts with another key word, its separator and a value (or "Bearer", spaces and
    // a token): taking "token" as the value of "Authorization" in `Authorization: "token":"abc"`
    // would leave the secret after it in the clear. The inner pair is then matched on its own.
    static const QString notAnotherKeyedSecret
        = QStringLiteral("(?!(?:") + keyWords + separator + QStringLiteral("|bearer\\s+)") + value + QLatin1Char(')');
    static const std::array<Rule, 8> compiled { {
        // "bearer = abc" is a keyed secret, left to the keyed rule: taking "=" as the token would leave "abc".
        { QRegularExpression(QStringLiteral("(?i)\\bBearer\\s+(?!=)") + notAnotherKeyedSecret + value, options),
            QStringLiteral("Bearer <redacted>") },
        { QRegularExpression(
              QStringLiteral("\\beyJ[A-Za-z0-9\\-_]+\\.[A-Za-z0-9\\-_]+\\.[A-Za-z0-9\\-_]*\\b"), options),
            QStringLiteral("<jwt-redacted>") },
        // "password: hunter2" and "\"token\":\"abcd\"" must not survive. A header already reduced
        // to "Bearer <redacted>" by the first rule is left as it is.
        { QRegularExpression(QStringLiteral("(?i)\\b") + keyWords + separator + QStringLiteral("(?!Bearer <redacted>)")
                  + notAnotherKeyedSecret + value,
              options),
            QStringLiteral("<secret-redacted>") },
        { QRegularExpression(QStringLiteral("[A-Za-z0-9._%+\\-]+@[A-Za-z0-9.\\-]+\\.[A-Za-z]{2,}"), options),
            QStringLiteral("<email-redacted>") },
        { QRegularExpression(QStringLiteral("\\b(?:\\d{1,3}\\.){3}\\d{1,3}\\b"), options),
            QStringLiteral("<ipv4-redacted>") },
        { QRegularExpression(
              QStringLiteral("\\b(?:[0-9a-fA-F]{1,4}:){1,7}[0-9a-fA-F]{0,4}\\b|\\b::(?:[0-9a-fA-F]{1,4}:){0,"
                             "6}[0-9a-fA-F]{0,4}\\b|::1\\b"),
              options),
            QStringLiteral("<ipv6-redacted>") },
        { QRegularExpression(QStringLiteral("(/(?:Users|home)/)([^/\\s]+)|([A-Za-z]:\\\\Users\\\\)([^\\\\]+)|(/"
                                            "(?:data|storage|sdcard)(?:/[^\\s]*)?)"),
              options),
            QStringLiteral("<path-redacted>") },
        { QRegularExpression(QStringLiteral("\\b[A-Za-z0-9\\-_]{24,}\\b"), options), QStringLiteral("<id-redacted>") },
    } };
    return compiled;
}

} // namespace

QString redact(const QString &text)
{
    if (text.isEmpty())
        return text;
    // One unpaired surrogate would make every rule match nothing.
    QString out = platform::TextRepair::replaceUnpairedSurrogates(text);
    for (const Rule &rule : rules())
        out.replace(rule.pattern, rule.replacement);
    return out;
}

} // namespace quorvane::DiagnosticRedaction
