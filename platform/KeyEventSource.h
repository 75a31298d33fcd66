#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

namespace quorvane::platform {

/// Modifier-flag bits of a flags-changed event: the side-neutral masks plus one device bit per key
/// side, so a listener can tell the right Option key from the left one.
namespace KeyFlags {
inline constexpr quint64 leftControl = 0x1;
inline constexpr quint64 leftShift = 0x2;
inline constexpr quint64 rightShift = 0x4;
inline constexpr quint64 leftCommand = 0x8;
inline constexpr quint64 rightCommand = 0x10;
inline constexpr quint64 leftOption = 0x20;
inline constexpr quint64 rightOption = 0x40;
inline constexpr quint64 rightControl = 0x2000;
inline constexpr quint64 shift = 0x20000;
inline constexpr quint64 control = 0x40000;
inline constexpr quint64 option = 0x80000;
inline constexpr quint64 command = 0x100000;
inline constexpr quint64 secondaryFn = 0x800000;
} // namespace KeyFlags

/// Key code of Escape in key-down events.
inline constexpr int escapeKeyCode = 53;

/// One keyboard event as a key tap sees it.
struct KeyEvent {
    enum class Type {
        keyDown,
        flagsChanged,
        /// The source stopped delivering because a handler was too slow; the tap must be re-enabled.
        tapDisabledByTimeout,
        /// The source stopped delivering on the user's behalf; the tap must be re-enabled.
        tapDisabledByUserInput,
    };
    Type type = Type::flagsChanged;
    /// The modifier flags after the change (flags-changed) or while the key went down (key-down).
    quint64 flags = 0;
    /// The key code of a key-down; 0 otherwise.
    int keyCode = 0;

    bool operator==(const KeyEvent &) const = default;
};

/// A running keyboard tap. Destroying it stops delivery; no handler call happens afterwards.
class KeyEventTap
{
public:
    virtual ~KeyEventTap() = default;
    virtual void setEnabled(bool enabled) = 0;
    [[nodiscard]] virtual bool isEnabled() const = 0;
};

/// The system-wide source of key-down and modifier events (the hold-to-talk key's event tap).
/// Handlers run on the thread that created the tap, from its event loop, one event at a time.
class KeyEventSource
{
public:
    enum class TapMode { listenOnly, filtering };
    /// Returns true to consume the event (honoured only by filtering taps of a source that can consume).
    using Handler = std::function<bool(const KeyEvent &)>;

    virtual ~KeyEventSource() = default;

    /// Creates and enables a tap; nothing when the keyboard cannot be observed (access refused).
    [[nodiscard]] virtual std::unique_ptr<KeyEventTap> createTap(TapMode mode, Handler handler) = 0;
    /// Whether a filtering tap can keep events from the rest of the system.
    [[nodiscard]] virtual bool canConsumeEvents() const = 0;
};

} // namespace quorvane::platform
