#pragma once

#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>

namespace quorvane {

/// The keys the user may hold to dictate, in display order. The raw value is the stored and JSON form.
enum class HotkeyChoice { globeFn, rightOption, rightShift, rightCommand, rightControl };

/// Every choice, in declaration order.
inline constexpr std::array<HotkeyChoice, 5> allHotkeyChoices { HotkeyChoice::globeFn, HotkeyChoice::rightOption,
    HotkeyChoice::rightShift, HotkeyChoice::rightCommand, HotkeyChoice::rightControl };

/// "globe_fn", "right_option", "right_shift", "right_command" or "right_control".
[[nodiscard]] QString rawValue(HotkeyChoice choice);
/// The choice whose raw value is `raw`; nothing for any other text.
[[nodiscard]] std::optional<HotkeyChoice> hotkeyChoiceFromRawValue(const QString &raw);
/// The key's name in analytics ("Globe / Fn", "Right Option (⌥)", ...): the value the servers
/// receive as "hotkey". Texts users see name the key with `keyLabel`.
[[nodiscard]] QString displayName(HotkeyChoice choice);
/// What a PC keyboard prints on the key: "Fn", "Right Alt", "Right Shift", "Right Super", "Right Ctrl".
[[nodiscard]] QString keyLabel(HotkeyChoice choice);
/// The modifier-flag bit that is set while the key is down.
[[nodiscard]] quint64 hotkeyFlagMask(HotkeyChoice choice);

} // namespace quorvane
