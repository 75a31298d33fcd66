#pragma once

#include "platform/KeyEventSource.h"

#include <linux/input.h>

#include <functional>
#include <map>
#include <set>
#include <vector>

namespace quorvane::platform {

/// Turns evdev records of any number of keyboards into the tap's key-down and flags-changed events.
/// Only the modifier keys and Escape are looked at; every other key is dropped unread. The flags
/// are the union over all keyboards, so a key held on one keyboard stays down while another types.
class EvdevKeyTranslator
{
public:
    /// The watched keys that are down on `device` right now (after a SYN_DROPPED).
    using KeyStateQuery = std::function<std::vector<int>(int device)>;

    explicit EvdevKeyTranslator(KeyStateQuery query = {});

    /// Feeds one record read from `device`; returns the events it completes, in order.
    std::vector<KeyEvent> feed(int device, const input_event &record);
    /// Forgets an unplugged keyboard; a key it held counts as released.
    std::vector<KeyEvent> removeDevice(int device);

    [[nodiscard]] quint64 flags() const { return m_flags; }

    /// Whether `code` is one of the modifier keys whose state is kept.
    [[nodiscard]] static bool isModifierKey(int code);
    /// The modifier keys whose state is kept.
    [[nodiscard]] static const std::vector<int> &modifierKeys();
    /// The key whose device bit is `flag` (`KeyFlags::rightOption` is KEY_RIGHTALT...); -1 for none.
    [[nodiscard]] static int keyOfFlag(quint64 flag);

private:
    std::vector<KeyEvent> recompute();

    KeyStateQuery m_query;
    std::map<int, std::set<int>> m_down; // device -> modifier keys down
    std::set<int> m_dropped; // devices between SYN_DROPPED and the next SYN_REPORT
    quint64 m_flags = 0;
};

} // namespace quorvane::platform
