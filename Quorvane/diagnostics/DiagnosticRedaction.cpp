#include "Quorvane/diagnostics/DiagnosticRedaction.h"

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
    static const std::array<Rule, 8> compiled{{
        {QRegularExpression(QStringLiteral("(?i)\\bBearer\\s+[A-Za-z0-9\\-_.=]+"), options),
         QStringLiteral("Bearer <redacted>")},
        {QRegularExpression(QStringLiteral("\\beyJ[A-Za-z0-9\\-_]+\\.[A-Za-z0-9\\-_]+\\.[A-Za-z0-9\\-_]*\\b"), options),
         QStringLiteral("<jwt-redacted>")},
        // The key word may be followed by "=", ":" with optional spaces, or one white-space
        // character, and (for JSON) quotes around either side: "password: hunter2" and
        // "\"token\":\"abcd\"" must not survive. A header already reduced to "Bearer <redacted>"
        // by the first rule is left as it is.
        {QRegularExpression(
             QStringLiteral("(?i)\\b(?:bearer|authorization|token|cookie|secret|password|apikey|api_key|refresh_token|"
                            "access_token|tas_|tac_|tre_|sk_|pl_|pk_)(?:\"?[ \\t]*[=:][ \\t]*\"?|\\s)"
                            "(?!Bearer <redacted>)[A-Za-z0-9\\-_.=]+"),
             options),
         QStringLiteral("<secret-redacted>")},
        {QRegularExpression(QStringLiteral("[A-Za-z0-9._%+\\-]+@[A-Za-z0-9.\\-]+\\.[A-Za-z]{2,}"), options),
         QStringLiteral("<email-redacted>")},
        {QRegularExpression(QStringLiteral("\\b(?:\\d{1,3}\\.){3}\\d{1,3}\\b"), options),
         QStringLiteral("<ipv4-redacted>")},
        {QRegularExpression(QStringLiteral("\\b(?:[0-9a-fA-F]{1,4}:){1,7}[0-9a-fA-F]{0,4}\\b|\\b::(?:[0-9a-fA-F]{1,4}:){0,"
                                           "6}[0-9a-fA-F]{0,4}\\b|::1\\b"),
                            options),
         QStringLiteral("<ipv6-redacted>")},
        {QRegularExpression(QStringLiteral("(/(?:Users|home)/)([^/\\s]+)|([A-Za-z]:\\\\Users\\\\)([^\\\\]+)|(/"
                                           "(?:data|storage|sdcard)(?:/[^\\s]*)?)"),
                            options),
         QStringLiteral("<path-redacted>")},
        {QRegularExpression(QStringLiteral("\\b[A-Za-z0-9\\-_]{24,}\\b"), options), QStringLiteral("<id-redacted>")},
    }};
    return compiled;
}

} // namespace

QString redact(const QString &text)
{
    if (text.isEmpty())
        return text;
    QString out = text;
    for (const Rule &rule : rules())
        out.replace(rule.pattern, rule.replacement);
    return out;
}

} // namespace quorvane::DiagnosticRedaction
