/*
 * Tests the General pane: the hotkey picker and its stored value, the note shown when no keyboard
 * reports the chosen key, and the Fn and permission badges. It also covers launch at login through
 * its service, the analytics opt-out, the device identifier, the dark look of its controls and how
 * the mouse wheel acts over the key list. Most tests open a standalone pane. The styling and wheel
 * tests build a whole `SettingsWindow`. The analytics setter is a member the table test replaces
 * before each `open()`.
 */
#include "SettingsFixture.h"

#include "Quorvane/diagnostics/DeviceID.h"
#include "Quorvane/settings/views/GeneralPane.h"
#include "Quorvane/settings/views/PermissionBadge.h"
#include "Quorvane/settings/views/SettingsView.h"
#include "Quorvane/settings/views/SettingsWindow.h"
#include "Quorvane/ui/Theme.h"
#include "platform/KeyEventSource.h"
#include "tests/Quorvane/ui/DarkControls.h"
#include "tests/Quorvane/ui/WheelEvents.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace quorvane;
using Answer = platform::InputMonitoringAccess::Answer;

namespace {

class GeneralPaneTest : public test::SettingsFixture
{
protected:
    void open()
    {
        // `optOutSetter` is copied into the services when the pane opens, so replacing it affects
        // only panes opened afterwards. Assigning `pane` deletes any earlier pane.
        pane = std::make_unique<GeneralPane>(services(optOutSetter));
        pane->show();
    }
    [[nodiscard]] SettingsServices services(std::function<void(bool)> setter)
    {
        SettingsServices s = SettingsFixture::services();
        s.setAnalyticsOptedOut = std::move(setter);
        return s;
    }
    template <typename T> T *control(const char *name) const { return find<T>(pane.get(), name); }
    [[nodiscard]] QComboBox *picker() const { return control<QComboBox>("hotkeyPicker"); }

    // Default setter: stores the opt-out in defaults, which the pane then reads back.
    std::function<void(bool)> optOutSetter
        = [this](bool optedOut) { defaults.setValue(GeneralPane::analyticsOptOutKey, optedOut); };
    std::unique_ptr<GeneralPane> pane;
};

} // namespace

// The picker shows PC labels but stores raw values: choosing index 1 ("Right Alt") stores
// "right_option" and records one `hotkey_changed` event. The caption changes and the Fn block
// hides. A choice set through the shared preference updates the picker without recording a second
// event.
TEST_F(GeneralPaneTest, TheKeyPickerShowsPcKeyLabelsAndStoresTheRawValue)
{
    open();
    QStringList labels;
    for (int i = 0; i < picker()->count(); ++i)
        labels.append(picker()->itemText(i));
    EXPECT_EQ(labels,
        QStringList({ QStringLiteral("Fn"), QStringLiteral("Right Alt"), QStringLiteral("Right Shift"),
            QStringLiteral("Right Super"), QStringLiteral("Right Ctrl") }));
    EXPECT_EQ(picker()->currentText(), QStringLiteral("Fn"));
    EXPECT_EQ(control<QLabel>("hotkeyCaption")->text(),
        QStringLiteral("Default \u2014 Fn; most PC keyboards do not report it"));
    EXPECT_TRUE(control<QWidget>("fnBlock")->isVisible());

    picker()->setCurrentIndex(1);
    EXPECT_EQ(defaults.value(HotkeyPreference::defaultsKey), QStringLiteral("right_option"));
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].first, QStringLiteral("hotkey_changed"));
    EXPECT_EQ(events[0].second, QVariantMap({ { QStringLiteral("choice"), QStringLiteral("right_option") } }));
    EXPECT_EQ(control<QLabel>("hotkeyCaption")->text(),
        QStringLiteral("Distinct from the left-side modifier \u2014 only the right key triggers"));
    EXPECT_FALSE(control<QWidget>("fnBlock")->isVisible());

    // A choice made elsewhere (onboarding, another window) shows here.
    hotkey->setChoice(HotkeyChoice::rightControl);
    EXPECT_EQ(picker()->currentText(), QStringLiteral("Right Ctrl"));
    EXPECT_EQ(defaults.value(HotkeyPreference::defaultsKey), QStringLiteral("right_control"));
    EXPECT_EQ(events.size(), 2) << "showing a choice made elsewhere records nothing more";
}

TEST_F(GeneralPaneTest, SaysWhenNoKeyboardReportsTheChosenKey)
{
    // Only Right Option and Right Shift are reported, so the note appears for Fn (index 0), Right
    // Super (3) and Right Ctrl (4), and stays hidden for indexes 1 and 2.
    keyboards.reported = platform::KeyFlags::rightOption | platform::KeyFlags::rightShift;
    open();
    struct Row {
        int index;
        bool noted;
        const char *mentions;
    };
    const Row rows[] = {
        // Right Alt is AltGr on many layouts, needed to type: the suggestion is Right Ctrl.
        { 0, true, "above, such as Right Ctrl." },
        { 1, false, "" },
        { 2, false, "" },
        { 3, true, "the Right Super key" },
        { 4, true, "the Right Ctrl key" },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.index);
        picker()->setCurrentIndex(row.index);
        auto *note = control<QLabel>("keyNotReportedNote");
        EXPECT_EQ(note->isVisible(), row.noted);
        if (row.noted) {
            EXPECT_TRUE(note->text().contains(QLatin1String(row.mentions))) << note->text().toStdString();
        }
    }

    // A keyboard plugged in meanwhile is seen the next time the pane is shown.
    keyboards.reported |= platform::KeyFlags::rightControl;
    pane->hide();
    pane->show();
    EXPECT_FALSE(control<QLabel>("keyNotReportedNote")->isVisible());
    // One unplugged while the pane is shown is seen at once.
    keyboards.replug(platform::KeyFlags::rightOption | platform::KeyFlags::rightShift);
    EXPECT_TRUE(control<QLabel>("keyNotReportedNote")->isVisible());
}

// For each input-monitoring answer, `permissions->refresh()` makes the badge show the matching
// text and dot colour. The Fn rows only explain and contain no button.
TEST_F(GeneralPaneTest, TheFnKeyNeedsNoSetupHereAndItsRowsRunNothing)
{
    struct Row {
        Answer input;
        const char *badge;
        QColor dot;
    };
    const Row rows[] = {
        { Answer::granted, "Keyboard access: allowed", Theme::green() },
        { Answer::denied, "Keyboard access: denied", Theme::orange() },
        { Answer::unknown, "Keyboard access: not allowed", Theme::secondaryText() },
    };
    open();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.badge);
        input.setAnswer(row.input);
        permissions->refresh();
        auto *badge = control<PermissionBadge>("keyboardAccessBadge");
        EXPECT_EQ(badge->text(), QString::fromUtf8(row.badge));
        EXPECT_EQ(badge->dotColour(), row.dot);
    }
    EXPECT_EQ(control<PermissionBadge>("accessibilityBadge")->text(), QStringLiteral("Accessibility: not needed here"));
    EXPECT_TRUE(control<QLabel>("fnUsageNote")->text().startsWith(QLatin1String("Emoji popup on Fn: not needed here")));
    EXPECT_TRUE(control<QWidget>("fnBlock")->findChildren<QAbstractButton *>().isEmpty())
        << "nothing to run: no command, no Accessibility request";
}

// When the desktop requires approval, the switch still shows checked and the approval block offers
// a second registration. Once the status becomes enabled, the block hides. Turning the switch off
// unregisters and stores false; each change goes through the login-item service and records a
// settings-sourced event.
TEST_F(GeneralPaneTest, LaunchAtLoginSwitchGoesThroughTheServiceAndShowsItsState)
{
    open();
    auto *toggle = control<QCheckBox>("launchAtLoginSwitch");
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(control<QWidget>("approvalBlock")->isVisible());

    // The desktop keeps the entry switched off: the user's wish shows, with the way back.
    loginItem.setStatusAfterRegister(platform::LoginItem::Status::requiresApproval);
    toggle->click();
    EXPECT_EQ(loginItem.registers(), 1);
    EXPECT_TRUE(defaults.boolValue(LaunchAtLoginService::userDefaultsKey));
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(control<QWidget>("approvalBlock")->isVisible());
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.last().first, QStringLiteral("launch_at_login_changed"));
    EXPECT_EQ(events.last().second.value(QStringLiteral("source")), QStringLiteral("settings"));

    loginItem.setStatusAfterRegister(platform::LoginItem::Status::enabled);
    control<QPushButton>("approvalButton")->click();
    EXPECT_EQ(loginItem.registers(), 2);
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_FALSE(control<QWidget>("approvalBlock")->isVisible());

    toggle->click();
    EXPECT_EQ(loginItem.unregisters(), 1);
    EXPECT_FALSE(toggle->isChecked());
    // The fallback of true proves that false was written, not left missing.
    EXPECT_FALSE(defaults.boolValue(LaunchAtLoginService::userDefaultsKey, true));
    EXPECT_FALSE(control<QWidget>("translocationBlock")->isVisible());
}

TEST_F(GeneralPaneTest, TheAnalyticsSwitchShowsTheStoredOptOut)
{
    struct Row {
        const char *name;
        bool stores;
        bool checkedAfterTurningOff;
    };
    const Row rows[] = {
        { "stored", true, false },
        // Analytics that cannot store the choice leaves it as it was, and so does the switch.
        { "refused", false, true },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared so that every row starts with no stored opt-out and the switch checked.
        defaults.remove(GeneralPane::analyticsOptOutKey);
        optOutSetter = [this, stores = row.stores](bool optedOut) {
            if (stores)
                defaults.setValue(GeneralPane::analyticsOptOutKey, optedOut);
        };
        open();
        auto *toggle = control<QCheckBox>("analyticsSwitch");
        EXPECT_TRUE(toggle->isChecked());
        toggle->click();
        // With the key removed and a fallback of false, the row that stores reads true, and the
        // row whose setter refuses reads false.
        EXPECT_EQ(defaults.boolValue(GeneralPane::analyticsOptOutKey), row.stores);
        // The switch follows the stored value, not the click: when the setter refuses, the switch
        // returns to checked.
        EXPECT_EQ(toggle->isChecked(), row.checkedAfterTurningOff);
    }

    // A change stored anywhere else in the process shows at once.
    defaults.setValue(GeneralPane::analyticsOptOutKey, true);
    EXPECT_FALSE(control<QCheckBox>("analyticsSwitch")->isChecked());
    defaults.setValue(GeneralPane::analyticsOptOutKey, false);
    EXPECT_TRUE(control<QCheckBox>("analyticsSwitch")->isChecked());
}

TEST_F(GeneralPaneTest, DeviceIdentifierIsShownAndCopiedAsPlainText)
{
    open();
    const QString id = defaults.stringValue(DeviceID::defaultsKey);
    ASSERT_FALSE(id.isEmpty());
    auto *label = control<QLabel>("deviceIdLabel");
    EXPECT_EQ(label->text(), id);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    control<QPushButton>("copyDeviceIdButton")->click();
    EXPECT_EQ(pasteboard.writes, QStringList { id });
    // Copying the identifier records no analytics event.
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(control<QLabel>("processingValue")->text(), QStringLiteral("Secure cloud transcription"));
}

TEST_F(GeneralPaneTest, ItsControlsAreDarkAndReadableWhateverTheDesktopsOwnStyle)
{
    const test::AppStyleScope style;
    SettingsWindow window(services(optOutSetter));
    window.show();
    QCoreApplication::processEvents();
    // The picker is checked while the whole Settings window is shown, with its dark style.
    ASSERT_NO_FATAL_FAILURE(test::expectDarkDropDown(find<QComboBox>(&window, "hotkeyPicker")));
    auto *launchAtLogin = find<QCheckBox>(&window, "launchAtLoginSwitch");
    auto *analytics = find<QCheckBox>(&window, "analyticsSwitch");
    ASSERT_FALSE(launchAtLogin->isChecked());
    ASSERT_TRUE(analytics->isChecked());
    QScrollArea *scroll = nullptr;
    // More than one scroll area carries this name; the visible one is kept (the last visible one
    // if there are several).
    for (QScrollArea *area : window.findChildren<QScrollArea *>(QStringLiteral("paneScrollArea"))) {
        if (area->isVisible())
            scroll = area;
    }
    ASSERT_NE(scroll, nullptr);
    test::expectReadableScrollBar(scroll->verticalScrollBar());
    // Each control where the pane is scrolled to show it.
    for (QCheckBox *box : { launchAtLogin, analytics }) {
        // Each control is scrolled into view before it is checked.
        scroll->ensureWidgetVisible(box);
        test::expectReadableCheckBox(box);
    }
    auto *copy = find<QPushButton>(&window, "copyDeviceIdButton");
    scroll->ensureWidgetVisible(copy);
    test::expectDarkControl(copy);
}

// The General pane scrolled with the pointer passing over the closed key list scrolls on and keeps
// the key (and its stored setting); once the user moved to the list, the wheel goes through it.
TEST_F(GeneralPaneTest, TheWheelOverTheClosedKeyListScrollsThePaneAndKeepsTheKey)
{
    // Starts on Right Shift, so a wheel turn that changed the choice would show as a different
    // item.
    hotkey->setChoice(HotkeyChoice::rightShift);
    SettingsWindow window(SettingsFixture::services());
    window.show();
    auto *list = find<QComboBox>(&window, "hotkeyPicker");
    ASSERT_NE(list, nullptr);
    auto *pane = find<QScrollArea>(window.view(SettingsPane::general), "paneScrollArea");
    ASSERT_NE(pane, nullptr);
    QScrollBar *bar = pane->verticalScrollBar();
    // Without room to scroll, the "pane scrolled" check below could not pass.
    ASSERT_GT(bar->maximum(), 0) << "the pane has nothing to scroll";
    const QVariant stored = defaults.value(HotkeyPreference::defaultsKey);

    // The list is not focused, so the wheel scrolls the pane and the choice, the label and the
    // stored value stay the same.
    test::turnWheel(list);
    EXPECT_EQ(hotkey->choice(), HotkeyChoice::rightShift);
    EXPECT_EQ(list->currentText(), QStringLiteral("Right Shift"));
    EXPECT_EQ(defaults.value(HotkeyPreference::defaultsKey), stored);
    EXPECT_GT(bar->value(), 0) << "the pane did not scroll";

    // Moved to with the keyboard, the list is the user's to turn.
    window.activateWindow();
    // `hasFocus()` is only true in the active window, so the window must be active before the list
    // is focused.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    bar->setValue(0);
    list->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(list->hasFocus());
    // Once focused, the list takes the wheel: the choice moves from Right Shift to Right Alt and
    // the pane stays at 0.
    test::turnWheel(list, -1);
    EXPECT_EQ(hotkey->choice(), HotkeyChoice::rightOption);
    EXPECT_EQ(bar->value(), 0);
}
