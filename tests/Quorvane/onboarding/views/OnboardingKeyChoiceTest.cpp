// The onboarding steps that name the dictation key, on a PC whose keyboards do not send it.
#include "tests/Quorvane/onboarding/views/OnboardingFixture.h"

#include "Quorvane/settings/views/HotkeyPicker.h"
#include "Quorvane/ui/PathText.h"
#include "platform/KeyEventSource.h"
#include "tests/Quorvane/ui/WheelEvents.h"

#include <QComboBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

using namespace quorvane;
using namespace quorvane::test;

namespace KeyFlags = platform::KeyFlags;

TEST_F(OnboardingFixture, EachStepNamingTheKeyOffersTheChoiceWhenNoKeyboardSendsIt)
{
    const struct {
        const char *name;
        LoginFirstStep step;
        const char *line;
        QString withFn;
        QString withRightCtrl;
    } pages[] = {
        { "permissions", LoginFirstStep::permissions, "keyboardDetail",
            // No keyboard here sends Fn: the line promises nothing of it.
            PathText::keptWhole(QStringLiteral(
                "Quorvane needs read access to your keyboards under /dev/input to see the dictation key.")),
            PathText::keptWhole(
                QStringLiteral("Lets your Right Ctrl key start dictation. Quorvane needs read access to "
                               "your keyboards under /dev/input.")) },
        // Nor does the practice's prompt: it says what to do.
        { "practice", LoginFirstStep::recordDemo, "pressLine",
            QStringLiteral("Choose a key your keyboard sends, then hold it and say anything."),
            QStringLiteral("Press Right Ctrl and say anything.") },
    };
    for (const auto &page : pages) {
        SCOPED_TRACE(page.name);
        // A PC keyboard: the right-hand modifiers, no Fn (the keyboard handles it inside).
        keyboardKeys.reported = KeyFlags::rightOption | KeyFlags::rightShift | KeyFlags::rightControl;
        hotkey->setChoice(HotkeyChoice::globeFn);
        open(page.step);
        EXPECT_EQ(control<QLabel>(page.line)->text(), page.withFn);
        ASSERT_TRUE(shown("keyChoice"));
        const QString note = control<QLabel>("keyNotReportedNote")->text();
        EXPECT_TRUE(note.contains(QStringLiteral("No keyboard here reports the Fn key"))) << qPrintable(note);
        EXPECT_TRUE(note.contains(QStringLiteral("such as Right Ctrl."))) << qPrintable(note);

        // The same rows as the General pane's picker, and a pick here is the stored choice.
        auto *picker = control<QComboBox>("keyChoicePicker");
        const HotkeyPicker general(nullptr);
        ASSERT_EQ(picker->count(), general.count());
        for (int i = 0; i < picker->count(); ++i) {
            EXPECT_EQ(picker->itemText(i), general.itemText(i));
            EXPECT_EQ(picker->itemData(i), general.itemData(i));
        }
        EXPECT_EQ(picker->currentText(), QStringLiteral("Fn"));
        picker->setCurrentIndex(picker->findText(QStringLiteral("Right Ctrl")));
        EXPECT_EQ(hotkey->choice(), HotkeyChoice::rightControl);
        EXPECT_EQ(control<QLabel>(page.line)->text(), page.withRightCtrl);
        EXPECT_FALSE(shown("keyNotReportedNote"));
        EXPECT_TRUE(shown("keyChoice")) << "the choice stays on the page once offered";

        // A key no keyboard sends, chosen elsewhere, is said again.
        hotkey->setChoice(HotkeyChoice::rightCommand);
        EXPECT_EQ(picker->currentText(), QStringLiteral("Right Super"));
        EXPECT_TRUE(shown("keyNotReportedNote"));
        EXPECT_TRUE(control<QLabel>("keyNotReportedNote")->text().contains(QStringLiteral("the Right Super key")));
    }
}

TEST_F(OnboardingFixture, AKeyTheKeyboardsSendNeedsNoChoiceOnEitherStep)
{
    for (const LoginFirstStep step : { LoginFirstStep::permissions, LoginFirstStep::recordDemo }) {
        SCOPED_TRACE(int(step));
        keyboardKeys.reported = ~quint64(0);
        open(step);
        EXPECT_FALSE(shown("keyChoice"));
        // The keyboard that sends it is unplugged while the step is shown: the choice is offered.
        keyboardKeys.replug(KeyFlags::rightControl);
        EXPECT_TRUE(shown("keyChoice"));
        EXPECT_TRUE(shown("keyNotReportedNote"));
    }
}

// A page scrolled with the pointer passing over the closed key list scrolls on and keeps the key:
// the list changes only once the user opened it or moved to it (it has the focus).
TEST_F(OnboardingFixture, TheWheelOverTheClosedKeyListScrollsThePageAndKeepsTheKey)
{
    for (const LoginFirstStep step : { LoginFirstStep::permissions, LoginFirstStep::recordDemo }) {
        SCOPED_TRACE(int(step));
        keyboardKeys.reported = KeyFlags::rightOption | KeyFlags::rightShift | KeyFlags::rightControl;
        hotkey->setChoice(HotkeyChoice::globeFn);
        open(step);
        // A low window, so the page has more than it shows.
        host->resize(520, 300);
        QCoreApplication::processEvents();
        auto *picker = control<QComboBox>("keyChoicePicker");
        ASSERT_TRUE(picker->isVisible());
        auto *page = qobject_cast<QScrollArea *>(flow->page()->findChild<QScrollArea *>());
        ASSERT_NE(page, nullptr);
        QScrollBar *bar = page->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0);
        page->ensureWidgetVisible(picker);
        const int scrolled = bar->value();
        ASSERT_LT(scrolled, bar->maximum());

        turnWheel(picker);
        EXPECT_EQ(hotkey->choice(), HotkeyChoice::globeFn);
        EXPECT_EQ(picker->currentText(), QStringLiteral("Fn"));
        EXPECT_GT(bar->value(), scrolled) << "the page did not scroll";
        EXPECT_FALSE(picker->hasFocus()) << "the wheel gave the list the focus";
    }
}
