#pragma once

// The straightforward form of the vocabulary corrections, kept as the yardstick for the fast one:
// every rule with a misheard form compiles its pattern and rewrites the whole text, in list order.

#include <QList>
#include <QRegularExpression>
#include <QString>

#include <utility>

namespace quorvane::test::reference {

inline void appendExpanded(QString &out, const QString &templ, const QRegularExpressionMatch &match)
{
    const qsizetype groups = match.lastCapturedIndex() + 1;
    for (qsizetype i = 0; i < templ.size(); ++i) {
        const QChar c = templ.at(i);
        if (c == QLatin1Char('\\')) {
            if (++i < templ.size())
                out.append(templ.at(i));
            continue;
        }
        if (c == QLatin1Char('$') && i + 1 < templ.size() && templ.at(i + 1).isDigit()
            && templ.at(i + 1).unicode() < 128) {
            const int group = templ.at(++i).unicode() - '0';
            if (group < groups)
                out.append(match.capturedView(group));
            continue;
        }
        out.append(c);
    }
}

inline QString replaceAll(const QString &text, const QRegularExpression &pattern, const QString &templ)
{
    QRegularExpressionMatchIterator it = pattern.globalMatch(text);
    if (!it.hasNext())
        return text;
    QString out;
    qsizetype last = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        out.append(QStringView(text).mid(last, match.capturedStart() - last));
        appendExpanded(out, templ, match);
        last = match.capturedEnd();
    }
    out.append(QStringView(text).mid(last));
    return out;
}

/// A pattern that matches exactly `text`: every character as a hexadecimal escape (an unpaired
/// surrogate gives one the engine refuses).
inline QString literalPattern(const QString &text)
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

/// (misheard, correct) rules in list order.
inline QString applyCorrections(const QList<std::pair<QString, QString>> &rules, const QString &text)
{
    QString result = text;
    for (const auto &[misheard, correct] : rules) {
        if (misheard.isEmpty())
            continue;
        const QRegularExpression pattern(QStringLiteral("\\b") + literalPattern(misheard) + QStringLiteral("\\b"),
            QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
        if (!pattern.isValid())
            continue;
        result = replaceAll(result, pattern, correct);
    }
    return result;
}

} // namespace quorvane::test::reference
