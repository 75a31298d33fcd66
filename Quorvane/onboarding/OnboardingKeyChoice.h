#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;

namespace quorvane {

namespace platform {
class KeyboardKeys;
}

class HotkeyPicker;
class HotkeyPreference;

/// For the onboarding pages that name the dictation key: while no attached keyboard reports the
/// chosen key (the usual case for Fn on a PC, whose keyboards handle it inside), it says so and
/// offers the key picker right there, suggesting Right Ctrl. Once shown it stays for the rest of
/// the page, so a key picked here can still be changed; the warning goes as soon as the chosen
/// key is reported. Controls: "keyChoice" (this), "keyNotReportedNote", "keyChoicePicker".
class OnboardingKeyChoice : public QWidget
{
    Q_OBJECT
public:
    /// `keyboards` absent: every key counts as reported and nothing is shown.
    OnboardingKeyChoice(HotkeyPreference *preference, const platform::KeyboardKeys *keyboards, QWidget *parent);

    /// Looks at the attached keyboards again (they come and go) and shows or hides the offer.
    void refresh();
    /// An attached keyboard sends the chosen key.
    [[nodiscard]] bool chosenKeyReported() const;

private:
    QPointer<HotkeyPreference> m_preference;
    const platform::KeyboardKeys *m_keyboards;
    QLabel *m_note = nullptr;
    HotkeyPicker *m_picker = nullptr;
    bool m_offered = false;
};

} // namespace quorvane
