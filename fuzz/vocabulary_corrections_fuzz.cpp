// Vocabulary corrections of a transcript against a reference written from the documented rules
// (whole words in any case, rule by rule in list order, the correct spelling as a template where
// "$0" is the match and a backslash escapes): short lists that run every rule and long ones that
// scan first, with no compiled patterns kept and with those kept from earlier calls.
#include "fuzz/FuzzSupport.h"

#include "Quorvane/dictation/VocabularyCorrector.h"
#include "Quorvane/dictation/VocabularyStore.h"

#include <QRegularExpression>

using namespace quorvane;
using quorvane::fuzz::quoted;
using quorvane::fuzz::require;

namespace {

QString expand(const QString &templ, const QRegularExpressionMatch &match)
{
    QString out;
    for (qsizetype i = 0; i < templ.size(); ++i) {
        if (templ[i] == u'\\') {
            if (i + 1 < templ.size())
                out += templ[++i];
        } else if (templ[i] == u'$' && i + 1 < templ.size() && templ[i + 1] >= u'0' && templ[i + 1] <= u'9') {
            // The patterns have no groups of their own: only "$0" names something.
            if (templ[++i] == u'0')
                out += match.captured(0);
        } else {
            out += templ[i];
        }
    }
    return out;
}

// A pattern that matches exactly `text`: every character as a hexadecimal escape (an unpaired
// surrogate gives one the engine refuses).
QString literalPattern(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), text.at(++i).unicode());
        out += QStringLiteral("\\x{%1}").arg(quint32(c), 0, 16);
    }
    return out;
}

QString reference(const QList<VocabularyStore::Entry> &entries, QString text)
{
    for (const auto &entry : entries) {
        if (entry.misheard.isEmpty())
            continue;
        const QRegularExpression pattern(QStringLiteral("\\b") + literalPattern(entry.misheard) + QStringLiteral("\\b"),
            QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
        if (!pattern.isValid())
            continue;
        QString out;
        qsizetype last = 0;
        auto it = pattern.globalMatch(text);
        while (it.hasNext()) {
            const auto match = it.next();
            out += text.mid(last, match.capturedStart() - last) + expand(entry.correct, match);
            last = match.capturedEnd();
        }
        text = out + text.mid(last);
    }
    return text;
}

QString anyCase(FuzzedDataProvider &data, const QString &text)
{
    QString out;
    for (const QChar c : text)
        out += data.ConsumeBool() ? c.toUpper() : c.toLower();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);
    // Short lists run every rule; from scanThreshold on, a scan first picks the rules that can match.
    QList<VocabularyStore::Entry> entries;
    QList<VocabularyCorrector::Rule> rules;
    const int count = provider.ConsumeIntegralInRange(0, int(VocabularyCorrector::scanThreshold) * 2);
    for (int i = 0; i < count; ++i) {
        const QString misheard = fuzz::consumeText(provider, 12);
        const QString correct = fuzz::consumeText(provider, 12);
        rules.append({ misheard, correct });
        entries.append({ QUuid(), misheard, correct, QDateTime() });
    }
    // A transcript made of the misheard forms (in any case) between other text, or any text.
    QString text;
    if (provider.ConsumeBool()) {
        while (provider.remaining_bytes() > 0 && text.size() < 400) {
            if (!rules.isEmpty() && provider.ConsumeBool())
                text += anyCase(
                    provider, rules[provider.ConsumeIntegralInRange<qsizetype>(0, rules.size() - 1)].misheard);
            else
                text += fuzz::consumeText(provider, 8);
        }
    } else {
        text = fuzz::consumeText(provider, 400);
    }
    const QString other = fuzz::remainingText(provider);

    const VocabularyCorrector corrector(rules);
    const QString expected = reference(entries, text);
    const QString corrected = corrector.apply(text);
    if (corrected != expected) {
        QString detail = quoted(text) + QStringLiteral("\n  gives ") + quoted(corrected) + QStringLiteral("\n  not   ")
            + quoted(expected) + QStringLiteral("\n  scan: ")
            + (corrector.usesScan() ? QStringLiteral("yes") : QStringLiteral("no"));
        for (const auto &rule : rules)
            detail
                += QStringLiteral("\n  rule ") + quoted(rule.misheard) + QStringLiteral(" -> ") + quoted(rule.correct);
        fuzz::fail("corrections are the reference's", detail);
    }
    // The patterns compiled by the first call are kept for the next ones.
    require(corrector.apply(text) == expected, "and the same with the patterns kept", quoted(text));
    require(corrector.apply(other) == reference(entries, other), "corrections of other text", quoted(other));
    return 0;
}
