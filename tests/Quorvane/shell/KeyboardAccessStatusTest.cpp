// The status window and the tray when the dictation key cannot be read from the keyboards.
#include "ShellFixture.h"

#include "Quorvane/dictation/GlobeKeyMonitor.h"
#include "Quorvane/dictation/PermissionsService.h"
#include "Quorvane/shell/ClampedLabel.h"
#include "Quorvane/shell/DictationStatusText.h"
#include "Quorvane/shell/KeyboardAccessStatus.h"
#include "Quorvane/shell/MenuBarLabel.h"
#include "platform/AppActivation.h"
#include "platform/fake/FakeAccessibilityTrust.h"
#include "platform/fake/FakeAppRelauncher.h"
#include "platform/fake/FakeInputMonitoringAccess.h"
#include "platform/fake/FakeMicrophoneAuthorization.h"
#include "platform/fake/FakeSystemSettingsOpener.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>

using namespace quorvane;

namespace {

using Answer = platform::InputMonitoringAccess::Answer;

class KeyboardAccessStatusTest : public test::ShellFixture
{
public:
    void SetUp() override
    {
        ShellFixture::SetUp();
        permissions.setEventTracker([](const QString &, const QVariantMap &) {});
    }

    /// The status window's content and the tray over the keyboard access as `answer` has it.
    void open(Answer answer)
    {
        keyboards.setAnswer(answer);
        permissions.refresh();
        (void)orchestrator->start();
        access = std::make_unique<KeyboardAccessStatus>(&permissions, [this]() { return group; });
        auto deps = viewDependencies();
        deps.keyboardAccess = access.get();
        view = std::make_unique<MenuBarView>(deps);
        view->show();
        tray = std::make_unique<MenuBarLabel>(MenuBarLabel::Dependencies {
            orchestrator.get(), &time, []() { return true; }, []() { return true; }, access.get() });
    }

    template <typename T = QWidget> [[nodiscard]] T *child(const char *name) const
    {
        T *found = view->findChild<T *>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    [[nodiscard]] bool isShown(const char *name) const { return child(name)->isVisibleTo(view.get()); }
    [[nodiscard]] QString stateText() const { return child<ClampedLabel>("stateText")->text(); }

    void TearDown() override
    {
        tray.reset();
        view.reset();
        access.reset();
    }

    test::LogCapture log;
    platform::FakeMicrophoneAuthorization mic;
    platform::FakeInputMonitoringAccess keyboards;
    platform::FakeAccessibilityTrust accessibility;
    platform::FakeSystemSettingsOpener settingsOpener;
    platform::FakeAppRelauncher relauncher;
    platform::AppActivation activation;
    PermissionsService permissions { { &mic, &keyboards, &accessibility, &settingsOpener, &relauncher, &activation,
        &defaults, &time } };
    std::optional<QString> group;
    std::unique_ptr<KeyboardAccessStatus> access;
    std::unique_ptr<MenuBarView> view;
    std::unique_ptr<MenuBarLabel> tray;
};

} // namespace

TEST_F(KeyboardAccessStatusTest, TheStatusWindowAndTheTraySayTheKeyCannotBeReadAndTheWindowShowsTheRemedy)
{
    const struct {
        const char *name;
        Answer answer;
        std::optional<QString> group;
        const char *remedyStart; // null: no remedy
        std::optional<QString> command;
    } cases[] = {
        { "outside the group that may read the keyboards", Answer::denied, QStringLiteral("input"),
            "Quorvane can\u2019t read the keyboards, so it can\u2019t see the dictation key. Add your user to the "
            "\u201cinput\u201d group",
            QStringLiteral("sudo usermod -aG input $USER") },
        { "refused, no group grants it", Answer::denied, std::nullopt,
            "Quorvane can\u2019t read the keyboards, so it can\u2019t see the dictation key. Give your user read "
            "access",
            std::nullopt },
        { "no keyboard at all", Answer::unknown, std::nullopt, "No keyboard was found under /dev/input", std::nullopt },
        { "readable", Answer::granted, std::nullopt, nullptr, std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        group = c.group;
        open(c.answer);
        // The arming failed too (its sentence is the long one of the key monitor): the short
        // sentence still stands in the one-line status row.
        if (c.answer == Answer::denied) {
            orchestrator->reportStartFailure(
                GlobeKeyMonitor::MonitorError(GlobeKeyMonitor::MonitorError::Kind::permissionRequired).description());
        }
        EXPECT_EQ(
            stateText(), c.remedyStart ? KeyboardAccessStatus::unreadableSentence : DictationStatusText::idleSentence);
        EXPECT_EQ(tray->toolTip(),
            c.remedyStart ? QStringLiteral("Quorvane \u2014 can\u2019t read the dictation key")
                          : QStringLiteral("Quorvane \u2014 idle"));
        ASSERT_EQ(isShown("keyboardRemedy"), c.remedyStart != nullptr);
        if (!c.remedyStart)
            continue;

        // The whole remedy, wrapped at the window's width and given the height it needs.
        auto *remedy = child<QLabel>("keyboardRemedyText");
        EXPECT_TRUE(remedy->text().startsWith(QString::fromUtf8(c.remedyStart))) << qPrintable(remedy->text());
        EXPECT_TRUE(remedy->wordWrap());
        EXPECT_GE(remedy->height(), remedy->heightForWidth(remedy->width()));
        EXPECT_EQ(view->width(), MenuBarView::fixedWidth);
        EXPECT_EQ(isShown("keyboardRemedyCommand"), c.command.has_value());
        if (c.command) {
            EXPECT_EQ(child<QLabel>("keyboardRemedyCommand")->text(), *c.command);
            child<QAbstractButton>("copyKeyboardCommandButton")->click();
            EXPECT_EQ(pasteboard.current(), *c.command);
        }
    }
}

TEST_F(KeyboardAccessStatusTest, AccessGainedOrLostIsShownWhenTheWindowOpensAndLogged)
{
    group = QStringLiteral("input");
    open(Answer::denied);
    ASSERT_EQ(stateText(), KeyboardAccessStatus::unreadableSentence);

    // The user joined the group and logged in again; the window opening looks again.
    keyboards.setAnswer(Answer::granted);
    view->hide();
    view->show();
    EXPECT_EQ(stateText(), DictationStatusText::idleSentence);
    EXPECT_FALSE(isShown("keyboardRemedy"));
    EXPECT_EQ(tray->toolTip(), QStringLiteral("Quorvane \u2014 idle"));

    // The keyboard went away while the app runs.
    keyboards.setAnswer(Answer::unknown);
    permissions.refresh();
    EXPECT_EQ(stateText(), KeyboardAccessStatus::unreadableSentence);
    EXPECT_TRUE(isShown("keyboardRemedy"));
    const auto entries = log.entries(QStringLiteral("capture"));
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].msg, QStringLiteral("keyboard access: the dictation key can be read again"));
    EXPECT_EQ(entries[1].level, QStringLiteral("warn"));
    EXPECT_EQ(entries[1].msg, QStringLiteral("keyboard access: the dictation key can't be read (notDetermined)"));
}
