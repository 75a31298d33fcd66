/*
 * Derives the stable, reduced fields of an error event. normalizeMessage turns a raw message into
 * a lowercase template, replacing emails, timestamps, UUIDs, ta_ identifiers, paths, hex runs and
 * long numbers with placeholders. computeFrameDigest, fingerprint and computeDailyToken hash their
 * inputs to truncated SHA-256 hex. Grapheme-aware helpers count and cut user-perceived characters,
 * and the compiled patterns are cached per thread.
 */
#include "TrelvoAccount/telemetry/ErrorEventFormat.h"

#include "platform/TextRepair.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <openssl/evp.h>

#include <array>
#include <chrono>

namespace trelvo {

namespace {

struct Replacement {
    QRegularExpression pattern;
    QString placeholder;
};

QRegularExpression compile(const QString &pattern)
{
    // With Unicode properties, \d and \b follow Unicode character classes rather than ASCII alone.
    QRegularExpression re(pattern, QRegularExpression::UseUnicodePropertiesOption);
    re.optimize();
    return re;
}

// Order matters: later rules see the placeholders of earlier ones, and the hex rule must run
// before the number rule so that long decimal runs become "<hex>".
// One compiled set per thread keeps matching free of any shared state.
const std::array<Replacement, 7> &replacements()
{
    thread_local const std::array<Replacement, 7> rules { {
        { compile(QStringLiteral(R"([a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,})")), QStringLiteral("<email>") },
        { compile(QStringLiteral(R"(\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:Z|[+-]\d{2}:?\d{2})?)")),
            QStringLiteral("<ts>") },
        { compile(QStringLiteral(R"([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})")),
            QStringLiteral("<uuid>") },
        { compile(QStringLiteral(R"(ta_[0-9a-zA-Z-]+)")), QStringLiteral("<ta_id>") },
        { compile(QStringLiteral(R"((?:[A-Za-z]:[\\\/]|\\\\|\/)[^\s,;\"'<>]+)")), QStringLiteral("<path>") },
        { compile(QStringLiteral(R"(\b[0-9a-fA-F]{8,}\b)")), QStringLiteral("<hex>") },
        { compile(QStringLiteral(R"(\b\d{4,}\b)")), QStringLiteral("<n>") },
    } };
    return rules;
}

const QRegularExpression &arrowSuffix()
{
    // Removes everything from the first "->" to the end of the line, together with the white space
    // before it.
    thread_local const QRegularExpression re = compile(QStringLiteral(R"(\s*->.+)"));
    return re;
}

const QRegularExpression &argumentList()
{
    // The match is greedy: it removes from the first "(" to the last ")", nested parentheses
    // included.
    thread_local const QRegularExpression re = compile(QStringLiteral(R"(\(.*\))"));
    return re;
}

QString trimSpacesAndTabs(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// Whether `text` has fewer than `count` user-perceived characters.
bool hasFewerCharactersThan(const QString &text, int count)
{
    // Each grapheme spans at least one code unit, so fewer code units means fewer graphemes; the
    // boundary walk runs only otherwise.
    if (text.size() < count)
        return true;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    // The finder starts at position 0, and each boundary after it closes one grapheme.
    while (finder.toNextBoundary() != -1) {
        if (++seen >= count)
            return false;
    }
    return true;
}

} // namespace

QString ErrorEventFormat::normalizeMessage(const QString &message, const std::optional<QString> &exceptionType)
{
    // One unpaired surrogate would make every rule match nothing and leave addresses in the template.
    QString result = quorvane::platform::TextRepair::replaceUnpairedSurrogates(message);
    for (const auto &rule : replacements())
        result.replace(rule.pattern, rule.placeholder);
    // simplified() splits at any white space (line breaks included) and joins with single spaces.
    result = result.toLower().simplified();

    // Templates of eight or more characters are final. For shorter ones the type is appended in
    // its own case: "<n>" with type "TimeoutError" becomes "<n> TimeoutError", and an empty result
    // becomes just "TimeoutError" after trimming.
    if (!hasFewerCharactersThan(result, 8))
        return result;
    if (exceptionType && !exceptionType->isEmpty())
        return trimSpacesAndTabs(result + QLatin1Char(' ') + *exceptionType);
    // With no type and nothing left, the raw message is returned lowercased, without any
    // replacement.
    if (result.isEmpty())
        return message.toLower();
    return result;
}

QString ErrorEventFormat::typeName(const QString &qualifiedTypeName)
{
    // Example: "a::B.C" cuts at the later separator, the dot, and gives "C"; "ns::Err" gives
    // "Err".
    const qsizetype dot = qualifiedTypeName.lastIndexOf(QLatin1Char('.'));
    const qsizetype scope = qualifiedTypeName.lastIndexOf(QStringLiteral("::"));
    if (dot < 0 && scope < 0)
        return qualifiedTypeName;
    if (dot > scope)
        return qualifiedTypeName.mid(dot + 1);
    return qualifiedTypeName.mid(scope + 2);
}

QString ErrorEventFormat::computeFrameDigest(const QStringList &frames)
{
    QStringList cleaned;
    // Only the first three frames count.
    for (const QString &frame : frames.mid(0, 3)) {
        QString f = frame;
        f.remove(arrowSuffix());
        f.remove(argumentList());
        cleaned.append(trimSpacesAndTabs(f).toLower());
    }
    // Example: frames "Foo::bar(int) -> x" and "Baz" become "foo::bar|baz" before hashing.
    return sha256Hex(cleaned.join(QLatin1Char('|')), frameDigestLength);
}

QString ErrorEventFormat::fingerprint(const QString &appSlug, const QString &platform, const QString &severity,
    const QString &category, const QString &messageTemplate, const std::optional<QString> &frameDigest)
{
    // An absent digest joins as an empty last field, so the input then ends with "|".
    const QString input
        = QStringList { appSlug, platform, severity, category, messageTemplate, frameDigest.value_or(QString()) }.join(
            QLatin1Char('|'));
    return sha256Hex(input, fingerprintLength);
}

QString ErrorEventFormat::utcDateString(quorvane::platform::TimePoint now)
{
    return quorvane::platform::toDateTime(now).toString(QStringLiteral("yyyy-MM-dd"));
}

QString ErrorEventFormat::computeDailyToken(const QString &installId, quorvane::platform::TimePoint now)
{
    // The date in the input makes the token change from day to day for the same install.
    const QString input = installId + QLatin1Char('|') + utcDateString(now) + QLatin1Char('|') + dailyTokenTag;
    return sha256Hex(input, dailyTokenLength);
}

QString ErrorEventFormat::sha256Hex(const QString &text, int length)
{
    const QByteArray utf8 = text.toUtf8();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(utf8.constData(), static_cast<size_t>(utf8.size()), digest, &digestLength, EVP_sha256(), nullptr)
        != 1) {
        // A failed digest gives an empty string as the hash.
        return QString();
    }
    const QByteArray hex = QByteArray(reinterpret_cast<const char *>(digest), static_cast<int>(digestLength)).toHex();
    // Each byte becomes two hex characters, so length counts hex digits; a length above 64 returns
    // all 64.
    return QString::fromLatin1(hex.left(length));
}

QString ErrorEventFormat::leftCharacters(const QString &text, int count)
{
    // A text of at most count code units has at most count graphemes, so it is returned whole.
    if (text.size() <= count)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    qsizetype position = 0;
    while (seen < count) {
        const qsizetype next = finder.toNextBoundary();
        // The text has fewer than count graphemes, so all of it fits.
        if (next == -1)
            return text;
        position = next;
        ++seen;
    }
    // Cutting at a grapheme boundary keeps surrogate pairs and combining marks with their base
    // character.
    return text.left(position);
}

} // namespace trelvo
