// The anonymous error report of a log message. E-mail addresses, time stamps, UUIDs and account
// ids planted in any text never reach the template; the template is lower case with its white space
// collapsed; its cut never splits a character; and the batch body carrying it is JSON that reads
// back the template and fingerprint.
#include "fuzz/FuzzSupport.h"

#include "TrelvoAccount/telemetry/ErrorBatch.h"
#include "TrelvoAccount/telemetry/ErrorEventFormat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace trelvo;
using quorvane::fuzz::consumeLetters;
using quorvane::fuzz::quoted;
using quorvane::fuzz::require;

namespace {

// One of the kinds of personal or identifying text the template must not keep.
QString planted(FuzzedDataProvider &data)
{
    // The hex alphabet mixes both cases, so a planted UUID can be upper, lower or mixed case; the
    // leak check below lower-cases both sides, so case alone cannot hide a kept secret.
    const char *hex = "0123456789abcdefABCDEF";
    const char *digits = "0123456789";
    // Case 0 builds an e-mail address, 1 a date-time stamp, 2 a UUID in 8-4-4-4-12 hex groups, and
    // any other draw an account id beginning "ta_".
    switch (data.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return consumeLetters(data, "abcxyzABC019._%+-", 1, 12) + QLatin1Char('@') + consumeLetters(data, "abcxyz019-", 1, 10)
            + QLatin1Char('.') + consumeLetters(data, "comCOMuk", 2, 4);
    case 1: {
        // The zone is either "Z" or "+" followed by four digits with no colon, and the stamp may
        // use "T" or a space and may carry a 1 to 6 digit fraction, so loose stamp forms reach the
        // scrubber too.
        const QString zone = data.ConsumeBool() ? QStringLiteral("Z") : QStringLiteral("+") + consumeLetters(data, digits, 4, 4);
        return consumeLetters(data, digits, 4, 4) + QLatin1Char('-') + consumeLetters(data, digits, 2, 2) + QLatin1Char('-')
            + consumeLetters(data, digits, 2, 2) + (data.ConsumeBool() ? QLatin1Char('T') : QLatin1Char(' '))
            + consumeLetters(data, digits, 2, 2) + QLatin1Char(':') + consumeLetters(data, digits, 2, 2) + QLatin1Char(':')
            + consumeLetters(data, digits, 2, 2) + (data.ConsumeBool() ? QLatin1Char('.') + consumeLetters(data, digits, 1, 6) : QString())
            + zone;
    }
    case 2:
        return consumeLetters(data, hex, 8, 8) + QLatin1Char('-') + consumeLetters(data, hex, 4, 4) + QLatin1Char('-')
            + consumeLetters(data, hex, 4, 4) + QLatin1Char('-') + consumeLetters(data, hex, 4, 4) + QLatin1Char('-')
            + consumeLetters(data, hex, 12, 12);
    default:
        return QStringLiteral("ta_") + consumeLetters(data, "0123456789abcdefXYZ-", 6, 40);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);
    const QString secret = planted(provider);
    const QString before = quorvane::fuzz::consumeText(provider, 200);
    const std::optional<QString> exceptionType
        = provider.ConsumeBool() ? std::optional(quorvane::fuzz::consumeText(provider, 30)) : std::nullopt;
    const QString after = quorvane::fuzz::remainingText(provider);
    // The spaces on both sides keep the planted text from running into the random text around it,
    // which could otherwise lengthen or alter it, for example by extending an e-mail's domain.
    const QString message = before + QLatin1Char(' ') + secret + QLatin1Char(' ') + after;

    const QString result = ErrorEventFormat::normalizeMessage(message, exceptionType);
    // The leak check runs only when the secret appears exactly once, ignoring case: a second copy
    // could come from the random text glued to other characters, and only the planted copy is sure
    // to stand between spaces.
    if (message.toLower().count(secret.toLower()) == 1) {
        require(!result.toLower().contains(secret.toLower()), "planted personal text never reaches the template",
            quoted(message) + QStringLiteral(" -> ") + quoted(result));
    }
    // Lower case and collapsed white space are required only when no exception type is passed;
    // with one, the test makes no claim about either.
    if (!exceptionType) {
        require(result == result.toLower(), "the template is lower case", quoted(result));
        // A template of nothing but white space passes, since its simplified() form is empty even
        // when the template itself is not.
        require(result == result.simplified() || result.trimmed().isEmpty(), "its white space is collapsed",
            quoted(result));
    }

    const QString cut = ErrorEventFormat::leftCharacters(result, ErrorEventFormat::maxTemplateCharacters);
    require(result.startsWith(cut), "the cut template is a beginning of the template");
    // A shorter cut ending in a high surrogate would have dropped the low half of a UTF-16 pair,
    // leaving half a character at the end.
    require(cut.size() == result.size() || !cut.back().isHighSurrogate(), "the cut never splits a character");

    CoalescedEntry entry;
    entry.severity = QStringLiteral("warn");
    entry.category = QStringLiteral("sync");
    entry.messageTemplate = cut;
    // The fingerprint is computed from the full result rather than the cut template the entry
    // carries.
    entry.fingerprint = ErrorEventFormat::fingerprint(
        QStringLiteral("quorvane"), QStringLiteral("mac"), entry.severity, entry.category, result, std::nullopt);
    require(entry.fingerprint.size() == ErrorEventFormat::fingerprintLength, "a fingerprint has 16 characters");
    ErrorBatch batch;
    batch.batchId = QStringLiteral("b");
    batch.events.push_back(CoalescedEvent { QStringLiteral("e"), entry });
    const QByteArray body = batch.encode();
    // QJsonArray::at returns an undefined value when the index is out of range, so a body without
    // events gives an empty object and the fingerprint check fails instead of crashing.
    const QJsonObject event
        = QJsonDocument::fromJson(body).object().value(QStringLiteral("events")).toArray().at(0).toObject();
    require(event.value(QStringLiteral("fingerprint")).toString() == entry.fingerprint,
        "the batch body is JSON holding the fingerprint");
    // Compared as written: Qt's reader drops a U+FEFF that begins a string, the service's does not.
    const QByteArray templateJson = QJsonDocument(QJsonArray { cut }).toJson(QJsonDocument::Compact);
    // Wrapping the template in a one-element array and stripping the brackets gives the string
    // exactly as Qt writes it: "a b" becomes ["a b"] and then "a b" with its quotes, which must
    // follow the key with no space after the colon.
    require(body.contains("\"message_template\":" + templateJson.mid(1, templateJson.size() - 2)),
        "the batch body holds the template", quoted(cut));
    return 0;
}
