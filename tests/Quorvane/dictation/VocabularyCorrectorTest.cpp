#include "Quorvane/dictation/VocabularyCorrector.h"

#include "tests/Quorvane/dictation/ReferenceCorrections.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <random>
#include <vector>

using namespace quorvane;
namespace reference = quorvane::test::reference;

namespace {

using Rules = QList<std::pair<QString, QString>>;

QString u(const char16_t *text)
{
    return QString::fromUtf16(text);
}

// The corrector over `rules`, with enough rules that never match appended to reach the scan. The
// fillers are short, so that the longest form, which sizes the stretch scanned again after a
// replacement, is one of the case's own.
VocabularyCorrector correctorFor(const Rules &rules, bool scanned)
{
    QList<VocabularyCorrector::Rule> list;
    for (const auto &[misheard, correct] : rules)
        list.append({ misheard, correct });
    while (scanned && list.size() < VocabularyCorrector::scanThreshold)
        list.append({ QStringLiteral("q%1").arg(list.size() % 10), QStringLiteral("never") });
    return VocabularyCorrector(list);
}

TEST(VocabularyCorrector, MatchesTheRuleByRuleResultOnTrickyUnicode)
{
    struct Case {
        const char *name;
        Rules rules;
        QString text;
        QString expected;
    };
    const Case cases[] = {
        { "long s is a case form of s", { { u(u"sun"), u(u"Sun") } }, u(u"ſun SUN sun"), u(u"Sun Sun Sun") },
        { "Kelvin sign is a case form of k", { { u(u"kelvin"), u(u"K") } }, u(u"\u212Aelvin KELVIN"), u(u"K K") },
        { "Angstrom sign is a case form of Å", { { u(u"\u00C5ngstr\u00F6m"), u(u"Å") } },
            u(u"\u212Bngstr\u00F6m \u00E5NGSTR\u00D6M"), u(u"Å Å") },
        { "micro sign and mu", { { u(u"\u00B5s"), u(u"us") } }, u(u"\u03BCs \u039CS \u00B5S"), u(u"us us us") },
        { "three sigmas", { { u(u"\u03BB\u03CC\u03B3\u03BF\u03C2"), u(u"logos") } },
            u(u"\u039B\u038C\u0393\u039F\u03A3 \u03BB\u03CC\u03B3\u03BF\u03C3"), u(u"logos logos") },
        { "dotted capital I is not i", { { u(u"istanbul"), u(u"X") } }, u(u"\u0130stanbul ISTANBUL"),
            u(u"\u0130stanbul X") },
        { "dotless i is not i", { { u(u"ink"), u(u"X") } }, u(u"\u0131nk INK"), u(u"\u0131nk X") },
        { "sharp s is not ss, but capital sharp s is sharp s", { { u(u"stra\u00DFe"), u(u"X") } },
            u(u"strasse STRA\u1E9EE STRASSE"), u(u"strasse X STRASSE") },
        { "supplementary letters fold", { { u(u"\U00010428x"), u(u"D") } }, u(u"\U00010400X \U00010428x"), u(u"D D") },
        { "an emoji edge needs a word character beside it", { { u(u"\U0001F600x"), u(u"E") } },
            u(u"a\U0001F600x \U0001F600x"), u(u"aE \U0001F600x") },
        { "a decomposed letter is not the composed one", { { u(u"caf\u00E9"), u(u"X") } }, u(u"cafe\u0301 CAF\u00C9"),
            u(u"cafe\u0301 X") },
        { "overlapping terms: the earlier one wins", { { u(u"new york"), u(u"NYC") }, { u(u"york city"), u(u"YC") } },
            u(u"new york city"), u(u"NYC city") },
        { "overlapping terms the other way round", { { u(u"york city"), u(u"YC") }, { u(u"new york"), u(u"NYC") } },
            u(u"new york city"), u(u"new YC") },
        { "a replacement makes a later term occur", { { u(u"a b"), u(u"x") }, { u(u"x c"), u(u"Y") } }, u(u"a b c"),
            u(u"Y") },
        { "a later term occurs from further back than the replacement",
            { { u(u"k"), u(u"c") }, { u(u"ab c"), u(u"Z") } }, u(u"ab k"), u(u"Z") },
        { "an empty replacement joins its neighbours", { { u(u"um "), QString() }, { u(u"a b"), u(u"AB") } },
            u(u"a um b"), u(u"AB") },
        { "a rule does not run again on its own output", { { u(u"colour"), u(u"$0 colour") } }, u(u"colour"),
            u(u"colour colour") },
        { "a NUL before a digit is two characters", { { QChar(0) + u(u"0"), u(u"X") } },
            u(u"a") + QChar(0) + u(u"0 b") + QChar(0) + u(u"c"), u(u"aX b") + QChar(0) + u(u"c") },
        { "a lone surrogate in the text stops every rule", { { u(u"foo"), u(u"bar") } }, u(u"foo ") + QChar(0xD800),
            u(u"foo ") + QChar(0xD800) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString expected = reference::applyCorrections(c.rules, c.text);
        EXPECT_EQ(expected, c.expected) << "the rule-by-rule result itself";
        for (const bool scanned : { false, true }) {
            const auto corrector = correctorFor(c.rules, scanned);
            ASSERT_EQ(corrector.usesScan(), scanned);
            EXPECT_EQ(corrector.apply(c.text), expected) << (scanned ? "scanned" : "rule by rule");
        }
    }
}

TEST(VocabularyCorrector, MatchesTheRuleByRuleResultOnRandomListsAndTexts)
{
    // Few characters, many of them case forms of each other, so that terms occur, overlap,
    // touch word edges and are written by earlier rules.
    const QStringList pieces { u(u"a"), u(u"b"), u(u"A"), u(u"B"), u(u"s"), u(u"S"), u(u"\u017F"), u(u"k"),
        u(u"\u212A"), u(u"\u00DF"), u(u"\u1E9E"), u(u"\u03C3"), u(u"\u03C2"), u(u"\u03A3"), u(u"\u0130"), u(u"i"),
        u(u"\u0131"), u(u"\U0001F600"), u(u"\U00010400"), u(u"\U00010428"), u(u" "), u(u" "), u(u"_"), u(u"."),
        u(u"e\u0301"), u(u"\u00E9"), u(u"1") };
    const QStringList templates { u(u"$0"), u(u"\\"), u(u"$"), u(u"$1") };
    QRandomGenerator random(20240501);
    const auto randomText = [&](int maxPieces, bool withTemplates) {
        QString text;
        const int count = int(random.bounded(maxPieces + 1));
        for (int i = 0; i < count; ++i) {
            if (withTemplates && random.bounded(8) == 0)
                text += templates[random.bounded(templates.size())];
            else
                text += pieces[random.bounded(pieces.size())];
        }
        return text;
    };
    int changed = 0;
    for (int round = 0; round < 1500; ++round) {
        Rules rules;
        const int count = int(random.bounded(4, 30));
        for (int i = 0; i < count; ++i)
            rules.append({ randomText(3, false), randomText(4, true) });
        QString text = randomText(40, false);
        if (random.bounded(50) == 0)
            text.insert(random.bounded(text.size() + 1), QChar(0xDC00)); // a lone surrogate
        const QString expected = reference::applyCorrections(rules, text);
        changed += expected != text;
        const auto corrector = correctorFor(rules, count >= VocabularyCorrector::scanThreshold);
        ASSERT_EQ(corrector.apply(text), expected) << "round " << round;
    }
    EXPECT_GT(changed, 300) << "the cases should mostly correct something";
}

// Thousands of terms, as a long-time user or an imported glossary has them: still scanned (a list
// this long once fell back to running every rule on every dictation), still the rule-by-rule result.
TEST(VocabularyCorrector, ALongListIsStillScannedAndCorrectsAsRuleByRule)
{
    Rules rules;
    std::mt19937 random(3);
    const auto word = [&](int letters) {
        QString out;
        for (int i = 0; i < letters; ++i)
            out += QChar(u'a' + char16_t(random() % 26));
        return out;
    };
    for (int i = 0; i < 12'000; ++i)
        rules.append({ word(6) + u(u" ") + word(6), QStringLiteral("Term%1").arg(i) });
    QString text;
    for (int i = 0; i < 400; ++i)
        text += (i % 9 == 0 ? rules[qsizetype(random() % rules.size())].first : word(5)) + u(u" ");
    const auto corrector = correctorFor(rules, true);
    EXPECT_TRUE(corrector.usesScan());
    const QString corrected = corrector.apply(text);
    EXPECT_NE(corrected, text);
    EXPECT_EQ(corrected, reference::applyCorrections(rules, text));
}

// A list whose forms are too long in all for the scan runs rule by rule, and says so; a short
// list runs rule by rule as a matter of course, and a long one of short forms scans.
TEST(VocabularyCorrector, AListTooLongToScanSaysSo)
{
    QList<VocabularyCorrector::Rule> rules;
    const QString form = QString(100, u'x');
    for (int i = 0; i < 41'000; ++i)
        rules.append({ form + QString::number(i), QStringLiteral("y") });
    const VocabularyCorrector tooLong(rules);
    EXPECT_FALSE(tooLong.usesScan());
    EXPECT_TRUE(tooLong.isTooLongToScan());

    rules.resize(VocabularyCorrector::scanThreshold - 1);
    EXPECT_FALSE(VocabularyCorrector(rules).isTooLongToScan());
    rules.resize(VocabularyCorrector::scanThreshold);
    EXPECT_FALSE(VocabularyCorrector(rules).isTooLongToScan());
}

TEST(VocabularyCorrector, ScanKeysJoinEveryPairOfCharactersThatMatchCaseInsensitively)
{
    // The scan may only skip a rule when case-insensitive matching could not match it: every
    // pair of code points the regular-expression engine treats as equal must share a key. The
    // characters with any case mapping (and their images) are checked against each other; all
    // others must match no such character at all.
    std::vector<char32_t> cased;
    QHash<char32_t, bool> isCased;
    const auto note = [&](char32_t c) {
        if (!isCased.contains(c)) {
            isCased.insert(c, true);
            cased.push_back(c);
        }
    };
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const char32_t images[]
            = { QChar::toLower(c), QChar::toUpper(c), QChar::toTitleCase(c), QChar::toCaseFolded(c) };
        if (std::any_of(std::begin(images), std::end(images), [c](char32_t image) { return image != c; })) {
            note(c);
            for (const char32_t image : images)
                note(image);
        }
    }
    ASSERT_GT(cased.size(), 2000u);

    QString casedText;
    std::vector<char32_t> atUnit; // the code point that starts at each UTF-16 offset
    for (const char32_t c : cased) {
        atUnit.resize(std::size_t(casedText.size()) + 1, 0);
        atUnit[std::size_t(casedText.size())] = c;
        casedText += QString::fromUcs4(&c, 1);
    }
    const auto options = QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;
    int mismatches = 0;
    for (const char32_t c : cased) {
        const QRegularExpression pattern(QRegularExpression::escape(QString::fromUcs4(&c, 1)), options);
        for (auto it = pattern.globalMatch(casedText); it.hasNext();) {
            const char32_t other = atUnit[std::size_t(it.next().capturedStart())];
            if (VocabularyCorrector::scanKey(other) != VocabularyCorrector::scanKey(c) && ++mismatches < 10)
                ADD_FAILURE() << std::hex << "U+" << quint32(c) << " matches U+" << quint32(other);
        }
    }
    EXPECT_EQ(mismatches, 0);

    QString anyCased = QStringLiteral("[");
    for (const char32_t c : cased)
        anyCased += QRegularExpression::escape(QString::fromUcs4(&c, 1));
    anyCased += QLatin1Char(']');
    QString others;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if ((c < 0xD800 || c > 0xDFFF) && !isCased.contains(c))
            others += QString::fromUcs4(&c, 1);
    }
    const auto match = QRegularExpression(anyCased, options).match(others);
    EXPECT_FALSE(match.hasMatch()) << "U+" << std::hex << match.captured().toUcs4().value(0);
}

} // namespace
