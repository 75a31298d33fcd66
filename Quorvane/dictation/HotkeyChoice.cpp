/*
 * Maps each hotkey choice to its stored raw value, modifier-flag mask, analytics label and key
 * label through one table indexed by the enumeration's position. The table rows must therefore
 * stay in the enumeration's declaration order. Parsing a raw value compares it against every row
 * and yields nothing when none matches.
 */
#include "Quorvane/dictation/HotkeyChoice.h"

#include "platform/KeyEventSource.h"

namespace quorvane {

namespace {

struct ChoiceInfo {
    const char *raw;
    quint64 mask;
    const char *label; // UTF-8
    const char *keyLabel;
};

// Indexed by the enumeration's position.
constexpr std::array<ChoiceInfo, 5> choiceTable { {
    { "globe_fn", platform::KeyFlags::secondaryFn, "Globe / Fn", "Fn" },
    { "right_option", platform::KeyFlags::rightOption, "Right Option (\u2325)", "Right Alt" },
    { "right_shift", platform::KeyFlags::rightShift, "Right Shift (\u21E7)", "Right Shift" },
    { "right_command", platform::KeyFlags::rightCommand, "Right Command (\u2318)", "Right Super" },
    { "right_control", platform::KeyFlags::rightControl, "Right Control (\u2303)", "Right Ctrl" },
} };

const ChoiceInfo &info(HotkeyChoice choice)
{
    // The cast relies on the enumerators being 0 through 4 with no gaps, because std::array's
    // operator[] does no bounds check.
    return choiceTable[static_cast<std::size_t>(choice)];
}

} // namespace

QString rawValue(HotkeyChoice choice)
{
    return QString::fromLatin1(info(choice).raw);
}

std::optional<HotkeyChoice> hotkeyChoiceFromRawValue(const QString &raw)
{
    for (HotkeyChoice choice : allHotkeyChoices) {
        // The comparison is exact and case-sensitive, so "Globe_Fn" or " globe_fn" yields nothing.
        if (raw == QLatin1String(info(choice).raw))
            return choice;
    }
    return std::nullopt;
}

QString displayName(HotkeyChoice choice)
{
    return QString::fromUtf8(info(choice).label);
}

QString keyLabel(HotkeyChoice choice)
{
    // Key labels are plain ASCII, so Latin-1 decoding is enough; the display labels carry symbols
    // and are decoded as UTF-8.
    return QString::fromLatin1(info(choice).keyLabel);
}

quint64 hotkeyFlagMask(HotkeyChoice choice)
{
    return info(choice).mask;
}

} // namespace quorvane
