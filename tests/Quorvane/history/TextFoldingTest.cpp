// The History search's tables and scans against Qt's own functions: every unit's fold, the
// composed-form check over every character of the Basic Multilingual Plane (and the characters
// beyond it that composition touches), and the case-insensitive scan against `QString::contains`.
#include "Quorvane/history/TextFolding.h"

#include "tests/Quorvane/history/RandomTexts.h"

#include <QChar>
#include <QList>
#include <QStringList>

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace folding = quorvane::TextFolding;
using quorvane::test::RandomTexts;

namespace {

// Wraps a UTF-16 literal as a QString, so the tests can spell any character by its escape,
// including characters beyond Latin-1.
QString u(const char16_t *text)
{
    return QString::fromUtf16(text);
}

// Gives the string of one code point: one unit inside the Basic Multilingual Plane, a surrogate
// pair above 0xFFFF, which is how the later loops reach the other planes.
QString ofCodePoint(char32_t c)
{
    return QString::fromUcs4(&c, 1);
}

// True when some surrogate unit is not part of a well-formed high-then-low pair. For example, a
// high half followed by a letter returns true at the high half, and a low half on its own returns
// true as well.
bool hasLoneSurrogate(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A well-formed pair is stepped over as one, so its low half is not then reported as lone.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return true;
    }
    return false;
}

// The reference every folding claim is checked against: a text counts as composed exactly when NFC
// leaves it unchanged.
bool isComposed(const QString &text)
{
    return text.normalized(QString::NormalizationForm_C) == text;
}

// Each table entry must equal Qt's case fold of that unit, except surrogate units, which the table
// must hold unchanged.
TEST(TextFolding, EveryUnitFoldsAsQtFoldsIt)
{
    const auto &folds = folding::unitFolds();
    // All 0x10000 units are read, so the table must have at least that many entries.
    for (char32_t c = 0; c < 0x10000; ++c) {
        const char32_t expected = QChar::isSurrogate(c) ? c : QChar::toCaseFolded(c);
        ASSERT_EQ(char32_t(folds[c]), expected) << std::hex << unsigned(c);
    }
}

// "Certainly composed" must never be said of a text that normalising changes; and it should be
// said of the texts people write, or it saves nothing.
TEST(TextFolding, CertainlyComposedIsNeverWrong)
{
    // Counts the positive answers, so the test also fails when the check is right but says
    // "certain" too rarely to spare any normalisation.
    int certain = 0;
    for (char32_t c = 0; c < 0x10000; ++c) {
        if (QChar::isSurrogate(c))
            continue;
        // Each character is tried in eight texts: alone, after three different leading characters,
        // and before or after combining marks, so joining and reordering with neighbours are both
        // covered.
        const QString alone = ofCodePoint(c);
        // Alone, after letters it may join, and before and after marks it may be ordered with.
        for (const QString &text : { alone, u(u"e") + alone, u(u"\u1100") + alone, u(u"\uac00") + alone,
                 alone + u(u"\u0301"), alone + u(u"\u0323"), u(u"a\u0323") + alone, alone + u(u"\u11a8") }) {
            if (folding::isCertainlyComposed(text)) {
                ++certain;
                ASSERT_TRUE(isComposed(text)) << std::hex << unsigned(c);
            }
        }
    }
    // There are 63,488 non-surrogate units and eight texts each, so 507,904 tries; more than
    // 240,000 of them must be judged certain.
    EXPECT_GT(certain, 240'000);

    // Beyond the Basic Multilingual Plane: every character that has a combining class, a
    // decomposition or a composite ending in it is judged with care.
    std::set<char32_t> touched;
    // Collects the supplementary code points that composition can involve: those with a nonzero
    // combining class, and those with a canonical decomposition together with every part of it.
    // Parts may lie in the Basic Multilingual Plane too.
    for (char32_t c = 0x10000; c < 0x110000; ++c) {
        if (QChar::combiningClass(c) != 0)
            touched.insert(c);
        if (QChar::decompositionTag(c) == QChar::Canonical) {
            touched.insert(c);
            for (const char32_t part : QChar::decomposition(c).toUcs4())
                touched.insert(part);
        }
    }
    // Guards against the loop finding almost nothing, which would let the check below pass without
    // testing anything.
    ASSERT_GT(touched.size(), 500u);
    for (const char32_t c : touched) {
        // Three texts per character: alone, after a Latin letter, and before a combining mark.
        for (const QString &text : { ofCodePoint(c), u(u"a") + ofCodePoint(c), ofCodePoint(c) + u(u"\u0301") }) {
            if (folding::isCertainlyComposed(text)) {
                ASSERT_TRUE(isComposed(text)) << std::hex << unsigned(c);
            }
        }
    }

    struct Case {
        const char *name;
        QString text;
        bool certain;
    };
    const Case cases[] = {
        { "English", u(u"Remind me to call Sarah at 3:30, \"okay\"?"), true },
        { "accented Latin", u(u"Gr\u00fc\u00dfe aus K\u00f6ln, tr\u00e8s \u00e9t\u00e9, a\u00f1o, \u0130stanbul"),
            true },
        { "Cyrillic, Greek",
            u(u"\u0432\u0441\u0442\u0440\u0435\u0447\u0443 \u0451\u043b\u043a\u0430 "
              u"\u03ba\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1"),
            true },
        { "Arabic, Hebrew", u(u"\u0645\u0631\u062d\u0628\u0627 \u0623\u062d\u0645\u062f \u05e9\u05dc\u05d5\u05dd"),
            true },
        { "Devanagari with a virama", u(u"\u0915\u094d\u092f\u094b\u0902\u0915\u093f"), true },
        { "Chinese, Japanese, Korean",
            u(u"\u4f1a\u8bae\u3002\u4f1a\u8b70\u3092 \u304f\u3060\u3055\u3044 "
              u"\u30d7\u30ed\u30b8\u30a7\u30af\u30c8 \uc548\ub155\ud558\uc138\uc694"),
            true },
        { "emoji", u(u"Done \U0001f44d\U0001f3fd \U0001f469\u200d\U0001f4bb \U0001f1e9\U0001f1ea \u2764\ufe0f"), true },
        { "a combining accent", u(u"cafe\u0301"), false },
        { "marks out of order", u(u"a\u0301\u0323"), false },
        { "Hangul jamo", u(u"\u1100\u1161"), false },
        { "Greek question mark", u(u"\u03c4\u03b9\u037e"), false },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(folding::isCertainlyComposed(c.text), c.certain) << c.name;
        EXPECT_EQ(isComposed(c.text), c.certain) << c.name << ": the case itself";
    }
    // Half a surrogate pair is left to the normalisation itself.
    EXPECT_FALSE(folding::isCertainlyComposed(u(u"a") + QChar(0xd800)));
}

// Scans every non-ASCII code point that has a canonical decomposition and keeps those whose NFC
// form holds an ASCII unit. Each must be flagged even when it is buried in a longer text.
TEST(TextFolding, OnlyTheNamedCharactersComposeToAscii)
{
    int named = 0;
    for (char32_t c = 0x80; c < 0x110000; ++c) {
        if (QChar::isSurrogate(c) || QChar::decompositionTag(c) != QChar::Canonical)
            continue;
        const QString composed = ofCodePoint(c).normalized(QString::NormalizationForm_C);
        // Any unit below 0x80 counts, so a character that composes to ASCII plus something else is
        // kept as well.
        if (std::any_of(composed.begin(), composed.end(), [](QChar unit) { return unit.unicode() < 0x80; })) {
            ++named;
            EXPECT_TRUE(folding::mayComposeToAscii(u(u"a long text around it: ") + ofCodePoint(c) + u(u" and on")))
                << std::hex << unsigned(c);
        }
    }
    // Exactly three such characters exist in Qt's Unicode data. A change in that data fails here,
    // before the other checks can silently miss a character.
    EXPECT_EQ(named, 3);
    // The negative side: accented, Cyrillic and supplementary characters that compose to nothing
    // ASCII must not be flagged.
    EXPECT_FALSE(folding::mayComposeToAscii(u(u"Plain text with \u00e9, \u0432 and \U0001f44d, long enough.")));
}

// A search that composition leaves alone is found in a text's composed form only where the text
// itself holds it: nothing composition makes can look like any of its characters.
TEST(TextFolding, ASearchThatCompositionLeavesAloneIsFoundOnlyAsTheTextStands)
{
    // Counts the decomposable characters whose NFC form differs from themselves, so the inner
    // check is known to run often.
    int changing = 0;
    for (char32_t c = 0; c < 0x110000; ++c) {
        if (QChar::isSurrogate(c) || QChar::decompositionTag(c) != QChar::Canonical)
            continue;
        const QString alone = ofCodePoint(c);
        // A character that canonically decomposes can be produced by composition, so on its own it
        // must never be accepted as a query.
        EXPECT_FALSE(folding::composesOnlyAsItStands(alone)) << std::hex << unsigned(c) << " is made by composing";
        const QString composed = alone.normalized(QString::NormalizationForm_C);
        if (composed == alone)
            continue;
        ++changing;
        // Each unit of the composed result must be refused too, so nothing NFC produces can pass
        // as a query that is found only as the text stands. For supplementary results these units
        // are surrogate halves.
        for (const QChar unit : composed) {
            EXPECT_FALSE(folding::composesOnlyAsItStands(QString(unit)))
                << std::hex << unsigned(c) << " composes to " << unsigned(unit.unicode());
        }
    }
    EXPECT_GT(changing, 1000);

    struct Case {
        const char *name;
        QString query;
        bool alone;
    };
    // Rows pair a query with the expected answer. A row is false when composition can produce one
    // of its characters from other text.
    const Case cases[] = {
        { "Cyrillic", u(u"\u0432\u0441\u0442\u0440\u0435\u0447\u0443"), true },
        { "Arabic letters", u(u"\u0645\u0631\u062d\u0628\u0627"), true },
        // Hebrew presentation forms are excluded composites: they compose to the plain letters.
        { "Hebrew letters", u(u"\u05e9\u05dc\u05d5\u05dd"), false },
        { "Chinese", u(u"\u4f1a\u8bae"), true },
        { "an accented letter", u(u"r\u00e9union"), false },
        { "a combining mark", u(u"e\u0301"), false },
        { "a Hangul syllable", u(u"\ud68c\uc758"), false },
        { "the capital of what a singleton makes", u(u"\u03a9"), false },
        { "emoji", u(u"\U0001f44d"), false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(folding::composesOnlyAsItStands(c.query), c.alone) << c.name;
}

// Pieces of text that are case forms of each other, or units that fold alike.
QStringList foldingPieces()
{
    // Includes letters whose case forms differ in length or fold alike, multi-unit pieces such as
    // a decomposed accent, and surrogate pairs, so random joins put awkward neighbours at piece
    // boundaries.
    return { u(u"a"), u(u"A"), u(u"t"), u(u"T"), u(u" "), u(u"."), u(u"\n"), u(u"s"), u(u"S"), u(u"\u017f"), u(u"k"),
        u(u"K"), u(u"\u212a"), u(u"\u00e5"), u(u"\u212b"), u(u"\u03c3"), u(u"\u03c2"), u(u"\u03a3"), u(u"\u03b8"),
        u(u"\u03d1"), u(u"\u03f4"), u(u"\u0442"), u(u"\u0422"), u(u"\u1c84"), u(u"\u1c85"), u(u"\u0130"), u(u"i"),
        u(u"\u0131"), u(u"I"), u(u"\u00df"), u(u"\u1e9e"), u(u"e\u0301"), u(u"\u00e9"), u(u"\U0001f600"),
        u(u"\U00010400"), u(u"\U00010428"), u(u"\U0001f44d\U0001f3fd"), u(u"\u4f1a"), u(u"\uac00") };
}

// Builds random texts of letters and marks, then cuts a query of one to three units from either
// the text or its NFC form. Whenever the query is accepted and the composed form holds it, the raw
// text must hold it too.
TEST(TextFolding, ASearchThatCompositionLeavesAloneIsFoundOnlyAsTheTextStandsInRandomTexts)
{
    RandomTexts random(31);
    // Combining marks, Hangul vowel and final jamo, a voicing mark and some singleton-decomposing
    // characters: things NFC joins to a neighbour or replaces.
    static const QStringList marks { u(u"\u0301"), u(u"\u0308"), u(u"\u0323"), u(u"\u0306"), u(u"\u1161"), u(u"\u11a8"),
        u(u"\u3099"), u(u"\u093c"), u(u"\u212b"), u(u"\u2126"), u(u"\uf900"), u(u"\u037e") };
    // Base characters that the marks above can combine with, plus a punctuation unit that has a
    // singleton counterpart among the marks.
    static const QStringList letters { u(u"a"), u(u"e"), u(u"\u0435"), u(u"\u0438"), u(u"\u1100"), u(u"\u30c8"),
        u(u"\u0915"), u(u"\u03c9"), u(u"\u8c48"), u(u"o"), u(u";") };
    int alone = 0;
    for (int round = 0; round < 20'000; ++round) {
        QString text;
        for (int i = random.below(12); i >= 0; --i)
            text += random.below(3) == 0 ? marks[random.below(int(marks.size()))]
                                         : letters[random.below(int(letters.size()))];
        const QString composed = text.normalized(QString::NormalizationForm_C);
        // Sometimes the query comes from the composed form, so it may hold characters the raw text
        // never had.
        const QString source = random.below(2) ? composed : text;
        const int from = random.below(int(source.size()));
        const QString query = source.mid(from, 1 + random.below(3));
        // Only queries the function accepts are checked; the rest carry no claim.
        if (query.isEmpty() || !folding::composesOnlyAsItStands(query))
            continue;
        ++alone;
        if (composed.contains(query, Qt::CaseInsensitive)) {
            ASSERT_TRUE(text.contains(query, Qt::CaseInsensitive))
                << "round " << round << ": " << query.toUtf8().toHex(' ').toStdString() << " in "
                << text.toUtf8().toHex(' ').toStdString();
        }
    }
    // Makes sure enough queries were accepted for the check to mean something.
    EXPECT_GT(alone, 2'000);
}

TEST(TextFolding, TheScanAnswersAsContainsDoes)
{
    // Texts are drawn from the pieces above, so case and fold pairs meet often.
    RandomTexts random(20240502, foldingPieces());
    int found = 0;
    for (int round = 0; round < 20'000; ++round) {
        const QString text = random.text(40);
        // Now and then the query comes from an unrelated text, so both found and not-found answers
        // occur.
        const QString query = random.queryFrom(random.below(4) == 0 ? random.text(40) : text);
        // A search with half a surrogate pair is left to `contains` itself.
        if (hasLoneSurrogate(query))
            continue;
        // `contains` with Qt::CaseInsensitive is the oracle the scan must match.
        const bool expected = text.contains(query, Qt::CaseInsensitive);
        found += expected ? 1 : 0;
        // A scan is built from each query and then asked about one text; a mismatch prints both
        // strings as UTF-8 hex.
        ASSERT_EQ(folding::CaseInsensitiveScan(query).isIn(text), expected)
            << "round " << round << ": " << query.toUtf8().toHex(' ').toStdString() << " in "
            << text.toUtf8().toHex(' ').toStdString();
    }
    // The found count must stay well inside the 20,000 rounds, so neither answer dominates the
    // mix.
    EXPECT_GT(found, 8'000);
    EXPECT_LT(found, 19'000);
}

} // namespace
