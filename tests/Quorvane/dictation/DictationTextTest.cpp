/*
 * Checks DictationText's two trimming sets against each other and its counting of user-perceived
 * characters. trimWhiteSpace strips spaces and tabs, including Unicode spaces, but keeps line
 * breaks. trimWhiteSpaceAndNewlines also strips CR, LF, VT, FF, NEL and the line and paragraph
 * separators. Counting treats combining marks, skin tones, joiner sequences, flags and CRLF as one
 * character each.
 */
#include "Quorvane/dictation/DictationText.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

// Input and the expected result of each trim, so every row shows where the two sets differ.
struct TrimCase {
    const char *name;
    QString input;
    QString whiteSpaceOnly;
    QString withNewlines;
};

TEST(DictationTextTest, TheTwoTrimSetsDiffer)
{
    const TrimCase cases[] = {
        {"plain", "a b", "a b", "a b"},
        {"tabs_and_spaces", "\t a \t", "a", "a"},
        {"no_break_and_ideographic_spaces", QString::fromUtf16(u"\u00A0\u3000a\u2009"), "a", "a"},
        {"newlines_stay_for_white_space_trim", "\n a \r\n", "\n a \r\n", "a"},
        {"line_and_paragraph_separators", QString::fromUtf16(u"\u2028a\u2029\u0085"),
            QString::fromUtf16(u"\u2028a\u2029\u0085"), "a"},
        {"vertical_tab_and_form_feed_are_newlines", "\va\f", "\va\f", "a"},
        // Not in either set, although QString::trimmed() would not strip it either: zero-width space.
        {"zero_width_space_is_text", QString::fromUtf16(u"\u200Ba"), QString::fromUtf16(u"\u200Ba"),
            QString::fromUtf16(u"\u200Ba")},
        {"mixed_inner_newline_kept", " a\n b ", "a\n b", "a\n b"},
        {"blank", " \n\t ", "\n", ""},
        {"empty", "", "", ""},
    };
    for (const TrimCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DictationText::trimWhiteSpace(c.input), c.whiteSpaceOnly);
        EXPECT_EQ(DictationText::trimWhiteSpaceAndNewlines(c.input), c.withNewlines);
    }
}

TEST(DictationTextTest, CountsUserPerceivedCharacters)
{
    const std::pair<QString, qsizetype> cases[] = {
        {"", 0},
        {"abc", 3},
        {QString::fromUtf16(u"e\u0301"), 1}, // e + combining acute
        {QString::fromUtf16(u"\U0001F44B\U0001F3FD"), 1}, // waving hand, skin tone
        {QString::fromUtf16(u"\U0001F468\u200D\U0001F469\u200D\U0001F467"), 1}, // family (ZWJ sequence)
        {QString::fromUtf16(u"\U0001F1E9\U0001F1EA"), 1}, // flag
        {"\r\n", 1},
    };
    for (const auto &[text, count] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(DictationText::characterCount(text), count);
    }
    // The last character is the whole final cluster, so the combining accent stays with the
    // period.
    EXPECT_EQ(DictationText::lastCharacter(QString::fromUtf16(u"ok.\u0301")), QString::fromUtf16(u".\u0301"));
    EXPECT_EQ(DictationText::lastCharacter("ok!"), "!");
    EXPECT_EQ(DictationText::lastCharacter(""), "");
}

} // namespace
} // namespace quorvane
