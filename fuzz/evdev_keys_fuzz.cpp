// The evdev key translator against a model of the keyboards: any sequence of records, buffer
// overruns (SYN_DROPPED), reports and unplugs leaves the translator's flags equal to the keys the
// model says are down (so no key stays held after its release or its keyboard's unplug), every
// flags-changed event reports a change and the state after it, and Escape reports the current flags.
#include "fuzz/FuzzSupport.h"

#include "platform/linux/EvdevKeyTranslator.h"

#include <map>
#include <set>

using namespace quorvane::platform;
using quorvane::fuzz::require;

namespace {

// Each side's modifier sets its own side flag plus the side-neutral one, so KEY_RIGHTSHIFT gives
// rightShift|shift; Fn sets only secondaryFn and every other code gives 0, so a nonzero result is
// the model's test for a modifier.
quint64 referenceFlags(int code)
{
    switch (code) {
    case KEY_LEFTCTRL:
        return KeyFlags::leftControl | KeyFlags::control;
    case KEY_RIGHTCTRL:
        return KeyFlags::rightControl | KeyFlags::control;
    case KEY_LEFTSHIFT:
        return KeyFlags::leftShift | KeyFlags::shift;
    case KEY_RIGHTSHIFT:
        return KeyFlags::rightShift | KeyFlags::shift;
    case KEY_LEFTALT:
        return KeyFlags::leftOption | KeyFlags::option;
    case KEY_RIGHTALT:
        return KeyFlags::rightOption | KeyFlags::option;
    case KEY_LEFTMETA:
        return KeyFlags::leftCommand | KeyFlags::command;
    case KEY_RIGHTMETA:
        return KeyFlags::rightCommand | KeyFlags::command;
    case KEY_FN:
        return KeyFlags::secondaryFn;
    default:
        return 0;
    }
}

// Two per-device key sets are kept because an overrun loses records: pressed follows the physical
// keys, while believed tracks only what the translator could have learned from the records it
// received.
struct Model {
    std::map<int, std::set<int>> pressed; // device -> every key physically down
    std::map<int, std::set<int>> believed; // device -> modifier keys the translator can know are down
    std::set<int> dropping; // devices between an overrun and the next report

    // The flags of every believed key on every device are ORed together, so a side-neutral flag
    // stays set while any keyboard holds either side: with both Control keys down and the left one
    // released, the result is still control|rightControl.
    [[nodiscard]] quint64 flags() const
    {
        quint64 flags = 0;
        for (const auto &[device, keys] : believed)
            for (int code : keys)
                flags |= referenceFlags(code);
        return flags;
    }
};

int keyCode(FuzzedDataProvider &data)
{
    static const int common[] = { KEY_LEFTCTRL, KEY_RIGHTCTRL, KEY_LEFTSHIFT, KEY_RIGHTSHIFT, KEY_LEFTALT, KEY_RIGHTALT,
        KEY_LEFTMETA, KEY_RIGHTMETA, KEY_FN, KEY_ESC, KEY_A, KEY_CAPSLOCK };
    // When the draw in 0..7 is 0, any 16-bit code is used, reaching codes that are not in the
    // list; otherwise a listed code is picked, so modifiers, Escape and Caps Lock come up often.
    if (data.ConsumeIntegralInRange(0, 7) == 0)
        return data.ConsumeIntegral<quint16>();
    return common[data.ConsumeIntegralInRange<std::size_t>(0, std::size(common) - 1)];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);
    Model model;
    // The callback lists a device's physically pressed keys from the model in ascending order;
    // operator[] creates an empty set for a device never seen, so such a device reports no keys.
    EvdevKeyTranslator translator([&model](int device) {
        const auto &keys = model.pressed[device];
        return std::vector<int>(keys.begin(), keys.end());
    });
    // The flags of the last flags-changed event, kept across steps and devices; it starts at 0 so
    // the end-of-step check holds before any modifier event.
    quint64 reported = 0;

    while (provider.remaining_bytes() > 0) {
        // Devices 0 to 3 let up to four keyboards hold modifiers at once, so one board's release
        // must not clear a flag another still holds.
        const int device = provider.ConsumeIntegralInRange(0, 3);
        input_event record {};
        std::vector<KeyEvent> events;
        // Step 0 unplugs, 1 sends SYN_DROPPED, 2 sends SYN_REPORT, 3 sends any record that is
        // neither sync nor key, and 4 to 9 send a key record, so key records are drawn most often.
        const int step = provider.ConsumeIntegralInRange(0, 9);
        if (step == 0) {
            // An unplug erases everything the model held for the device, including a pending
            // overrun, so its held modifiers stop counting at once.
            events = translator.removeDevice(device);
            model.pressed.erase(device);
            model.believed.erase(device);
            model.dropping.erase(device);
        } else if (step <= 2) {
            record.type = EV_SYN;
            record.code = step == 1 ? SYN_DROPPED : SYN_REPORT;
            if (record.code == SYN_DROPPED) {
                model.dropping.insert(device);
            } else if (model.dropping.erase(device) > 0) {
                auto &believed = model.believed[device];
                believed.clear();
                for (int code : model.pressed[device])
                    if (referenceFlags(code))
                        believed.insert(code);
            }
            events = translator.feed(device, record);
        } else if (step == 3) {
            record.type = provider.ConsumeIntegral<quint16>();
            record.code = provider.ConsumeIntegral<quint16>();
            record.value = provider.ConsumeIntegral<int>();
            // A draw that lands on a sync or key type is skipped entirely, including the checks at
            // the end of the step.
            if (record.type == EV_SYN || record.type == EV_KEY)
                continue; // those are the other steps
            events = translator.feed(device, record);
        } else {
            record.type = EV_KEY;
            record.code = static_cast<quint16>(keyCode(provider));
            // The value is usually 0, 1 or 2 (release, press, autorepeat); sometimes it is any
            // int, and the model treats every value other than 0 and 1 as no change.
            record.value = provider.ConsumeIntegralInRange(0, 3) == 0 ? provider.ConsumeIntegral<int>()
                                                                      : provider.ConsumeIntegralInRange(0, 2);
            // The key's physical state changes whether or not its record gets through.
            if (record.value == 1)
                model.pressed[device].insert(record.code);
            else if (record.value == 0)
                model.pressed[device].erase(record.code);
            // Believed follows a key record only outside an overrun and only for modifiers;
            // pressed was updated above, before feed, because the callback reads it.
            if (!model.dropping.count(device) && referenceFlags(record.code)) {
                if (record.value == 1)
                    model.believed[device].insert(record.code);
                else if (record.value == 0)
                    model.believed[device].erase(record.code);
            }
            events = translator.feed(device, record);
            // Escape counts as going down on a press or a repeat, but not while its device is
            // inside an overrun. The check then demands exactly one key-down event, and for every
            // other record anything but a lone key-down.
            const bool escapeDown
                = record.code == KEY_ESC && (record.value == 1 || record.value == 2) && !model.dropping.count(device);
            require(escapeDown == (events.size() == 1 && events[0].type == KeyEvent::Type::keyDown),
                "Escape going down (and nothing else) is a key-down");
            if (escapeDown)
                require(events[0].flags == translator.flags() && events[0].keyCode == escapeKeyCode,
                    "Escape carries the current flags");
        }

        // This runs after every kind of step, unplugs and sync records included.
        require(translator.flags() == model.flags(), "the flags are those of the keys down");
        for (const KeyEvent &event : events) {
            if (event.type != KeyEvent::Type::flagsChanged)
                continue;
            // Each flags-changed event must differ from the last one reported, even across steps
            // and devices, so a repeated event with unchanged flags fails.
            require(event.flags != reported, "a flags-changed event reports a change");
            reported = event.flags;
        }
        // Even when a step emits no events, the last reported flags must match the state, so a
        // change in flags with no event, for example after an unplug, fails here.
        require(reported == translator.flags(), "the last flags reported are the state");
    }
    return 0;
}
