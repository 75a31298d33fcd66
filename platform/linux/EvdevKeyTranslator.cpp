/*
 * Keeps the set of held modifier keys for each keyboard id and turns their union into KeyFlags.
 * Every key record changes one device's set, and recompute emits flagsChanged only when the union
 * differs from the last flags sent. Escape becomes a keyDown that carries the current flags. After
 * SYN_DROPPED a device's records are ignored until its next SYN_REPORT, which rebuilds its set
 * from the state query.
 */
#include "platform/linux/EvdevKeyTranslator.h"

namespace quorvane::platform {

namespace {

// Each modifier gives its side's bit plus the shared bit, so left and right Shift both set shift;
// KEY_FN has no side. Any other key gives 0, which isModifierKey uses as its test.
quint64 flagsOfKey(int code)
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

} // namespace

EvdevKeyTranslator::EvdevKeyTranslator(KeyStateQuery query)
    : m_query(std::move(query))
{ }

const std::vector<int> &EvdevKeyTranslator::modifierKeys()
{
    static const std::vector<int> keys { KEY_LEFTCTRL, KEY_RIGHTCTRL, KEY_LEFTSHIFT, KEY_RIGHTSHIFT, KEY_LEFTALT,
        KEY_RIGHTALT, KEY_LEFTMETA, KEY_RIGHTMETA, KEY_FN };
    return keys;
}

// For KeyFlags::leftShift, stripping the shared bits from leftShift | shift leaves leftShift,
// which finds KEY_LEFTSHIFT. A flag made of two device bits matches no key and gives -1.
int EvdevKeyTranslator::keyOfFlag(quint64 flag)
{
    for (int code : modifierKeys()) {
        // The device bit alone: the side-neutral masks are shared by both keys of a pair.
        const quint64 flags
            = flagsOfKey(code) & ~(KeyFlags::shift | KeyFlags::control | KeyFlags::option | KeyFlags::command);
        if (flags == flag)
            return code;
    }
    return -1;
}

bool EvdevKeyTranslator::isModifierKey(int code)
{
    return flagsOfKey(code) != 0;
}

std::vector<KeyEvent> EvdevKeyTranslator::feed(int device, const input_event &record)
{
    if (record.type == EV_SYN) {
        if (record.code == SYN_DROPPED) {
            // The kernel's buffer overflowed: everything up to the next report is unreliable and a
            // release may be lost. Ask the device for its real state once the report arrives.
            m_dropped.insert(device);
            return {};
        }
        // erase returns 1 only for a device marked dropped, so an ordinary SYN_REPORT gives no
        // events.
        if (record.code == SYN_REPORT && m_dropped.erase(device) > 0) {
            auto &down = m_down[device];
            // The set is cleared first so that releases lost in the overflow take effect. Without
            // a query the device counts as holding nothing.
            down.clear();
            if (m_query) {
                for (int code : m_query(device)) {
                    if (isModifierKey(code))
                        down.insert(code);
                }
            }
            return recompute();
        }
        return {};
    }
    // Records that are not keys, and any key record from a device that is still dropped, give
    // nothing.
    if (m_dropped.count(device) > 0 || record.type != EV_KEY)
        return {};

    if (record.code == KEY_ESC) {
        // Presses and auto-repeats both count; releases do not.
        if (record.value == 1 || record.value == 2)
            return { KeyEvent { KeyEvent::Type::keyDown, m_flags, escapeKeyCode } };
        return {};
    }
    if (!isModifierKey(record.code))
        return {};
    auto &down = m_down[device];
    if (record.value == 1)
        down.insert(record.code);
    else if (record.value == 0)
        down.erase(record.code);
    else
        return {}; // auto-repeat of a held modifier changes nothing
    return recompute();
}

// Events come back only if the device ever had a set. If it held the only left Control, for
// example, that bit drops out and flagsChanged is returned.
std::vector<KeyEvent> EvdevKeyTranslator::removeDevice(int device)
{
    m_dropped.erase(device);
    if (m_down.erase(device) == 0)
        return {};
    return recompute();
}

std::vector<KeyEvent> EvdevKeyTranslator::recompute()
{
    quint64 flags = 0;
    // The OR across devices keeps a key's bit set until every keyboard holding that key has
    // released it.
    for (const auto &[device, keys] : m_down) {
        for (int code : keys)
            flags |= flagsOfKey(code);
    }
    if (flags == m_flags)
        return {};
    m_flags = flags;
    return { KeyEvent { KeyEvent::Type::flagsChanged, flags, 0 } };
}

} // namespace quorvane::platform
