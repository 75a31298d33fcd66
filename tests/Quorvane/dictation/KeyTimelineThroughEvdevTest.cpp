// Whole key timelines from evdev records through the translation layer into the monitor's callbacks.
#include "Quorvane/dictation/GlobeKeyMonitor.h"
#include "platform/fake/FakeKeyEventSource.h"
#include "platform/linux/EvdevKeyTranslator.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <map>
#include <string>
#include <vector>

using namespace quorvane;

namespace {

struct Record {
    int device;
    int type;
    int code;
    int value;
};

constexpr int K = EV_KEY;
constexpr int S = EV_SYN;

std::vector<std::string> play(
    HotkeyChoice hotkey, const std::vector<Record> &records, std::map<int, std::vector<int>> afterDrop = {})
{
    platform::FakeKeyEventSource source;
    GlobeKeyMonitor monitor(source);
    monitor.setHotkey(hotkey);
    std::vector<std::string> calls;
    monitor.setOnPressDown([&](bool append) { calls.push_back(append ? "down(append)" : "down"); });
    monitor.setOnPressUp([&]() { calls.push_back("up"); });
    monitor.setOnCancel([&]() { calls.push_back("cancel"); });
    monitor.start();

    platform::EvdevKeyTranslator translator([&](int device) { return afterDrop[device]; });
    for (const Record &r : records) {
        if (r.type == -1) { // unplug
            for (const auto &event : translator.removeDevice(r.device))
                source.deliver(event);
            continue;
        }
        input_event e {};
        e.type = static_cast<quint16>(r.type);
        e.code = static_cast<quint16>(r.code);
        e.value = r.value;
        for (const auto &event : translator.feed(r.device, e))
            source.deliver(event);
    }
    QCoreApplication::processEvents();
    return calls;
}

} // namespace

TEST(KeyTimelineThroughEvdev, PressReleaseAppendEscapeRepeatsDropAndUnplug)
{
    struct Case {
        const char *name;
        HotkeyChoice hotkey;
        std::vector<Record> records;
        std::map<int, std::vector<int>> afterDrop;
        std::vector<std::string> expected;
    } cases[] = {
        { "fn held with repeats", HotkeyChoice::globeFn,
            { { 1, K, KEY_FN, 1 }, { 1, S, SYN_REPORT, 0 }, { 1, K, KEY_FN, 2 }, { 1, K, KEY_FN, 2 },
                { 1, K, KEY_FN, 0 } },
            {}, { "down", "up" } },
        { "either Meta held appends", HotkeyChoice::rightOption,
            { { 1, K, KEY_RIGHTMETA, 1 }, { 1, K, KEY_RIGHTALT, 1 }, { 1, K, KEY_RIGHTALT, 0 },
                { 1, K, KEY_RIGHTMETA, 0 } },
            {}, { "down(append)", "up" } },
        { "right Command alone does not append", HotkeyChoice::rightCommand,
            { { 1, K, KEY_RIGHTMETA, 1 }, { 1, K, KEY_RIGHTMETA, 0 } }, {}, { "down", "up" } },
        { "right Command with left Command appends", HotkeyChoice::rightCommand,
            { { 1, K, KEY_LEFTMETA, 1 }, { 1, K, KEY_RIGHTMETA, 1 }, { 1, K, KEY_RIGHTMETA, 0 } }, {},
            { "down(append)", "up" } },
        { "left Alt is not right Option", HotkeyChoice::rightOption,
            { { 1, K, KEY_LEFTALT, 1 }, { 1, K, KEY_LEFTALT, 0 } }, {}, {} },
        { "right Control and right Shift", HotkeyChoice::rightControl,
            { { 1, K, KEY_RIGHTSHIFT, 1 }, { 1, K, KEY_RIGHTCTRL, 1 }, { 1, K, KEY_RIGHTSHIFT, 0 },
                { 1, K, KEY_RIGHTCTRL, 0 } },
            {}, { "down", "up" } },
        { "escape and its repeats cancel while recording", HotkeyChoice::globeFn,
            { { 1, K, KEY_FN, 1 }, { 2, K, KEY_ESC, 1 }, { 2, K, KEY_ESC, 2 }, { 2, K, KEY_ESC, 0 },
                { 1, K, KEY_FN, 0 } },
            {}, { "down", "cancel", "cancel", "up" } },
        { "release lost in SYN_DROPPED is recovered", HotkeyChoice::globeFn,
            { { 1, K, KEY_FN, 1 }, { 1, S, SYN_REPORT, 0 }, { 1, S, SYN_DROPPED, 0 }, { 1, S, SYN_REPORT, 0 } },
            { { 1, {} } }, { "down", "up" } },
        { "unplugging the keyboard that held the key releases it", HotkeyChoice::rightOption,
            { { 1, K, KEY_RIGHTALT, 1 }, { 1, -1, 0, 0 } }, {}, { "down", "up" } },
        { "held on two keyboards: one unplugged keeps it down", HotkeyChoice::rightOption,
            { { 1, K, KEY_RIGHTALT, 1 }, { 2, K, KEY_RIGHTALT, 1 }, { 1, -1, 0, 0 }, { 2, K, KEY_RIGHTALT, 0 } }, {},
            { "down", "up" } },
    };
    for (const auto &c : cases)
        EXPECT_EQ(play(c.hotkey, c.records, c.afterDrop), c.expected) << c.name;
}
