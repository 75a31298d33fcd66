#include "Quorvane/settings/views/HotkeyPicker.h"

#include "Quorvane/dictation/HotkeyPreference.h"
#include "platform/KeyboardKeys.h"

#include <QSignalBlocker>
#include <QWheelEvent>

namespace quorvane {

HotkeyPicker::HotkeyPicker(HotkeyPreference *preference, QWidget *parent)
    : QComboBox(parent)
    , m_preference(preference)
{
    // The wheel never gives it the focus (as it would by default), so a page scrolled past the
    // picker does not start changing it half-way.
    setFocusPolicy(Qt::StrongFocus);
    // The rows show what a PC keyboard prints; the stored value stays the choice's raw value.
    for (HotkeyChoice choice : allHotkeyChoices)
        addItem(keyLabel(choice), rawValue(choice));
    showChoice();
    connect(this, &QComboBox::currentIndexChanged, this, [this](int index) {
        const auto choice = hotkeyChoiceFromRawValue(itemData(index).toString());
        if (!choice)
            return;
        if (m_preference)
            m_preference->setChoice(*choice);
        // The row shows what the preference holds afterwards.
        showChoice();
        Q_EMIT picked(*choice);
    });
    if (m_preference)
        connect(m_preference, &HotkeyPreference::choiceChanged, this, &HotkeyPicker::showChoice);
}

void HotkeyPicker::wheelEvent(QWheelEvent *event)
{
    if (!hasFocus()) {
        // Left to the page, which scrolls.
        event->ignore();
        return;
    }
    QComboBox::wheelEvent(event);
}

bool HotkeyPicker::isReported(const platform::KeyboardKeys *keyboards, HotkeyChoice choice)
{
    return !keyboards || keyboards->keyboardsReport(hotkeyFlagMask(choice));
}

void HotkeyPicker::showChoice()
{
    const HotkeyChoice choice = m_preference ? m_preference->choice() : HotkeyChoice::globeFn;
    const QSignalBlocker blocker(this);
    setCurrentIndex(findData(rawValue(choice)));
}

} // namespace quorvane
