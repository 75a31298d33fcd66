#pragma once

#include "Quorvane/dictation/HotkeyChoice.h"

#include <QComboBox>
#include <QPointer>

namespace quorvane {

namespace platform {
class KeyboardKeys;
}

class HotkeyPreference;

/// The hold-to-talk key picker: one row per key, labelled as a PC keyboard prints it, holding the
/// choice's raw value. It shows the preference's choice, follows it when it changes elsewhere and
/// writes the user's pick through the preference. The General pane and the onboarding steps use
/// this one picker, so their rows never differ.
///
/// The wheel changes the key only while the picker has the focus (the user clicked it or moved to
/// it with the keyboard): over a closed picker that does not have it, the wheel scrolls the page
/// beneath, which would otherwise stop there and pick another key the user never chose.
class HotkeyPicker : public QComboBox
{
    Q_OBJECT
public:
    /// `preference` may be null: the picker then shows Fn and stores nothing.
    explicit HotkeyPicker(HotkeyPreference *preference, QWidget *parent = nullptr);

    /// The key suggested to those whose keyboards do not report the chosen one: it exists on
    /// every PC keyboard and, unlike Right Alt (AltGr on many layouts), is rarely needed to type.
    static constexpr HotkeyChoice suggestedChoice = HotkeyChoice::rightControl;

    /// Whether an attached keyboard can send `choice`; true without `keyboards` (nothing is claimed
    /// without evidence).
    [[nodiscard]] static bool isReported(const platform::KeyboardKeys *keyboards, HotkeyChoice choice);

Q_SIGNALS:
    /// The user picked a key here (not emitted for a choice made elsewhere).
    void picked(quorvane::HotkeyChoice choice);

protected:
    void wheelEvent(QWheelEvent *event) override;

private:
    void showChoice();

    QPointer<HotkeyPreference> m_preference;
};

} // namespace quorvane
