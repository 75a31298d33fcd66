// The wrapped, clamped text of the status window and the HUD: its lines are laid out once and
// kept, and every change of what they depend on shows at once.
#include "Quorvane/ui/ClampedLabel.h"

#include <gtest/gtest.h>

#include <QImage>

#include <functional>

using quorvane::ClampedLabel;

namespace {

// What a label draws.
QImage drawn(ClampedLabel &label)
{
    QImage image(label.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    label.render(&image);
    return image;
}

// After each change a label that has drawn and measured before draws and measures as a label made
// afresh in the same state: nothing it kept outlives what it was laid out from.
TEST(ClampedLabel, AfterEachChangeItDrawsAndMeasuresAsANewLabel)
{
    const QString sentence = QStringLiteral("Remind me to send the quarterly numbers to the team before Friday. ");
    ClampedLabel label(sentence.repeated(6), 3);
    label.resize(300, 60);
    label.setColor(Qt::white);
    QFont bigger = label.font();
    bigger.setPixelSize(18);

    const struct {
        const char *name;
        std::function<void()> change;
    } changes[] = {
        { "a word", [&]() { label.setText(QStringLiteral("Done.")); } },
        { "a shorter text", [&]() { label.setText(sentence); } },
        { "a longer text", [&]() { label.setText(sentence.repeated(9)); } },
        { "one line", [&]() { label.setMaxLines(1); } },
        { "no limit", [&]() { label.setMaxLines(0); } },
        { "a bigger font", [&]() { label.setFont(bigger); } },
        { "narrower", [&]() { label.resize(180, 200); } },
        { "three lines again", [&]() { label.setMaxLines(3); } },
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(c.name);
        (void)label.heightForWidth(label.width());
        (void)drawn(label);
        c.change();

        ClampedLabel fresh(label.text(), label.maxLines());
        fresh.setFont(label.font());
        fresh.setColor(Qt::white);
        fresh.resize(label.size());
        for (const int width : { label.width(), 120, 300 })
            EXPECT_EQ(label.heightForWidth(width), fresh.heightForWidth(width)) << width;
        EXPECT_EQ(label.isElided(), fresh.isElided());
        EXPECT_EQ(label.sizeHint(), fresh.sizeHint());
        EXPECT_EQ(drawn(label), drawn(fresh));
    }
}

} // namespace
