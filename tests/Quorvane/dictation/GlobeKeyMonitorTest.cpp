#include "Quorvane/dictation/GlobeKeyMonitor.h"
#include "platform/fake/FakeKeyEventSource.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <string>
#include <vector>

using namespace quorvane;
using platform::FakeKeyEventSource;
namespace F = platform::KeyFlags;

namespace {

// Records the monitor's callbacks as "down(append)", "up" and "cancel".
class GlobeKeyMonitorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        monitor.setOnPressDown([this](bool append) { calls.push_back(append ? "down(append)" : "down"); });
        monitor.setOnPressUp([this]() { calls.push_back("up"); });
        monitor.setOnCancel([this]() { calls.push_back("cancel"); });
    }

    std::vector<std::string> drain()
    {
        QCoreApplication::processEvents();
        return std::exchange(calls, {});
    }

    FakeKeyEventSource source;
    GlobeKeyMonitor monitor { source };
    std::vector<std::string> calls;
};

} // namespace

TEST_F(GlobeKeyMonitorTest, FlagTimelinesGivePressReleaseAndAppend)
{
    struct Case {
        const char *name;
        HotkeyChoice hotkey;
        std::vector<quint64> flags;
        std::vector<std::string> expected;
    } cases[] = {
        { "globe press and release", HotkeyChoice::globeFn, { F::secondaryFn, 0 }, { "down", "up" } },
        { "command held, then right option", HotkeyChoice::rightOption,
            { F::command | F::leftCommand, F::command | F::leftCommand | F::option | F::rightOption,
                F::command | F::leftCommand },
            { "down(append)", "up" } },
        { "right command alone is no append", HotkeyChoice::rightCommand, { F::command | F::rightCommand, 0 },
            { "down", "up" } },
        { "right command with left command held", HotkeyChoice::rightCommand,
            { F::command | F::leftCommand, F::command | F::leftCommand | F::rightCommand, F::command | F::leftCommand },
            { "down(append)", "up" } },
        { "left option does not count as right option", HotkeyChoice::rightOption, { F::option | F::leftOption, 0 },
            {} },
        { "second modifier while held changes nothing", HotkeyChoice::rightShift,
            { F::shift | F::rightShift, F::shift | F::rightShift | F::control | F::leftControl,
                F::shift | F::rightShift, 0 },
            { "down", "up" } },
        { "right control", HotkeyChoice::rightControl, { F::control | F::rightControl, 0 }, { "down", "up" } },
    };
    for (const auto &c : cases) {
        FakeKeyEventSource src;
        GlobeKeyMonitor m(src);
        std::vector<std::string> got;
        m.setOnPressDown([&](bool append) { got.push_back(append ? "down(append)" : "down"); });
        m.setOnPressUp([&]() { got.push_back("up"); });
        m.setHotkey(c.hotkey);
        m.start();
        for (quint64 flags : c.flags)
            EXPECT_FALSE(src.flagsChanged(flags)) << c.name;
        QCoreApplication::processEvents();
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST_F(GlobeKeyMonitorTest, CallbacksAreQueuedAndReadAtDeliveryTime)
{
    monitor.start();
    source.flagsChanged(F::secondaryFn);
    EXPECT_TRUE(calls.empty()); // never from inside the tap's handler
    EXPECT_TRUE(monitor.isHeld());

    std::vector<std::string> replaced;
    monitor.setOnPressDown([&](bool) { replaced.push_back("new down"); });
    QCoreApplication::processEvents();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(replaced, std::vector<std::string> { "new down" });
}

TEST_F(GlobeKeyMonitorTest, EscapeCancelsOnEveryKeyDownAndIsNeverConsumed)
{
    monitor.setGlobeTakeoverEnabled(true);
    monitor.start();
    EXPECT_FALSE(source.keyDown(platform::escapeKeyCode));
    EXPECT_FALSE(source.keyDown(platform::escapeKeyCode)); // auto-repeat
    EXPECT_FALSE(source.keyDown(0)); // another key
    EXPECT_EQ(drain(), (std::vector<std::string> { "cancel", "cancel" }));
}

TEST_F(GlobeKeyMonitorTest, TakeoverConsumesEveryModifierChangeOnlyForGlobe)
{
    monitor.setGlobeTakeoverEnabled(true);
    monitor.start();
    EXPECT_EQ(source.lastMode(), platform::KeyEventSource::TapMode::filtering);
    EXPECT_TRUE(source.flagsChanged(F::shift | F::leftShift)); // not the hotkey, still consumed
    EXPECT_TRUE(source.flagsChanged(F::secondaryFn));
    EXPECT_EQ(drain(), std::vector<std::string> { "down" });

    monitor.stop();
    monitor.setHotkey(HotkeyChoice::rightOption);
    monitor.start();
    EXPECT_EQ(source.lastMode(), platform::KeyEventSource::TapMode::listenOnly);
    EXPECT_FALSE(source.flagsChanged(F::option | F::rightOption));
}

TEST_F(GlobeKeyMonitorTest, StartStopLifecycle)
{
    monitor.start();
    monitor.start();
    EXPECT_EQ(source.tapsCreated(), 1);

    source.flagsChanged(F::secondaryFn);
    monitor.stop();
    EXPECT_FALSE(monitor.isHeld());
    EXPECT_FALSE(source.hasLiveTap());
    monitor.stop(); // harmless when stopped

    // A key still down across the restart is a new press at the next event carrying its bit.
    monitor.start();
    EXPECT_EQ(source.tapsCreated(), 2);
    source.flagsChanged(F::secondaryFn | F::shift | F::leftShift);
    EXPECT_EQ(drain(), (std::vector<std::string> { "down", "down" }));
}

TEST_F(GlobeKeyMonitorTest, RefusedTapRaisesPermissionRequiredAndKeepsNothing)
{
    source.setRefuseTaps(true);
    try {
        monitor.start();
        FAIL() << "start() should throw";
    } catch (const GlobeKeyMonitor::MonitorError &error) {
        EXPECT_EQ(error.kind(), GlobeKeyMonitor::MonitorError::Kind::permissionRequired);
        EXPECT_EQ(error.description(),
            QStringLiteral("Quorvane can\u2019t read the keyboards, so it can\u2019t see the dictation key. Give your "
                           "user read access to the keyboards under /dev/input (on most systems by joining the "
                           "\u201cinput\u201d group), then log in again."));
    }
    EXPECT_FALSE(monitor.isStarted());
    EXPECT_EQ(GlobeKeyMonitor::MonitorError(GlobeKeyMonitor::MonitorError::Kind::tapCreationFailed).description(),
        QStringLiteral("Restart Quorvane to finish turning on Fn."));

    source.setRefuseTaps(false);
    monitor.start();
    EXPECT_TRUE(monitor.isStarted());
}

TEST_F(GlobeKeyMonitorTest, TapDisabledBySystemIsReenabled)
{
    monitor.start();
    source.disableTap(platform::KeyEvent::Type::tapDisabledByTimeout);
    EXPECT_TRUE(source.liveTapEnabled());
    source.disableTap(platform::KeyEvent::Type::tapDisabledByUserInput);
    EXPECT_TRUE(source.liveTapEnabled());
    source.flagsChanged(F::secondaryFn);
    EXPECT_EQ(drain(), std::vector<std::string> { "down" });
}

TEST_F(GlobeKeyMonitorTest, CallbacksQueuedBeforeTheMonitorIsGoneAreDropped)
{
    FakeKeyEventSource src;
    int called = 0;
    {
        GlobeKeyMonitor m(src);
        m.setOnPressDown([&](bool) { ++called; });
        m.start();
        src.flagsChanged(F::secondaryFn);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(called, 0);
    EXPECT_FALSE(src.hasLiveTap());
}
