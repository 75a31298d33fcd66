/*
 * Shows a warning note and a key picker for the dictation key, and keeps both current through
 * refresh. Refresh runs once at construction, then again on each change of the chosen key or of
 * the attached keyboards. Each time it re-reads the choice and whether any keyboard reports that
 * key. The widget stays hidden until the chosen key is first found unreported, and after that
 * stays visible.
 */
#include "Quorvane/onboarding/views/OnboardingKeyChoice.h"

#include "Quorvane/dictation/HotkeyPreference.h"
#include "Quorvane/onboarding/views/OnboardingStyle.h"
#include "Quorvane/settings/views/HotkeyPicker.h"
#include "Quorvane/ui/Theme.h"
#include "platform/KeyboardKeys.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quorvane {

OnboardingKeyChoice::OnboardingKeyChoice(
    HotkeyPreference *preference, const platform::KeyboardKeys *keyboards, QWidget *parent)
    : QWidget(parent)
    , m_preference(preference)
    , m_keyboards(keyboards)
{
    setObjectName(QStringLiteral("keyChoice"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 6, 0, 0);
    column->setSpacing(8);
    m_note = OnboardingStyle::label(
        {}, QStringLiteral("keyNotReportedNote"), Theme::font(13), Theme::withAlpha(Theme::orange(), 0.95), this);
    column->addWidget(m_note);

    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    QLabel *title = OnboardingStyle::label(QStringLiteral("Dictation key"), QStringLiteral("keyChoiceTitle"),
        Theme::font(13, QFont::DemiBold), OnboardingStyle::white(0.92), this);
    title->setWordWrap(false);
    row->addWidget(title);
    m_picker = new HotkeyPicker(preference, this);
    m_picker->setObjectName(QStringLiteral("keyChoicePicker"));
    row->addWidget(m_picker);
    row->addStretch(1);
    column->addLayout(row);

    // Either pointer may be null. A null pointer leaves its signal unconnected, so that source
    // never triggers a refresh.
    if (m_preference)
        connect(m_preference, &HotkeyPreference::choiceChanged, this, &OnboardingKeyChoice::refresh);
    if (m_keyboards)
        connect(m_keyboards, &platform::KeyboardKeys::keyboardsChanged, this, &OnboardingKeyChoice::refresh);
    refresh();
}

bool OnboardingKeyChoice::chosenKeyReported() const
{
    // With no preference the chosen key is taken as globeFn, the same default that refresh uses.
    const HotkeyChoice choice = m_preference ? m_preference->choice() : HotkeyChoice::globeFn;
    return HotkeyPicker::isReported(m_keyboards, choice);
}

void OnboardingKeyChoice::refresh()
{
    const HotkeyChoice choice = m_preference ? m_preference->choice() : HotkeyChoice::globeFn;
    const bool reported = chosenKeyReported();
    // This flag is sticky. Once the key was found unreported, picking a reported key hides the
    // note but leaves the picker shown.
    m_offered = m_offered || !reported;
    QString note = QStringLiteral("No keyboard here reports the %1 key to the system, so holding it will not start "
                                  "a dictation. Choose a key your keyboard sends")
                       .arg(keyLabel(choice));
    const HotkeyChoice suggested = HotkeyPicker::suggestedChoice;
    // The suggested key is named only when it differs from the current choice and is itself
    // reported. Otherwise the sentence simply ends with a full stop.
    if (choice != suggested && HotkeyPicker::isReported(m_keyboards, suggested))
        note += QStringLiteral(", such as %1.").arg(keyLabel(suggested));
    else
        note += QLatin1Char('.');
    m_note->setText(note);
    m_note->setVisible(!reported);
    setVisible(m_offered);
}

} // namespace quorvane
