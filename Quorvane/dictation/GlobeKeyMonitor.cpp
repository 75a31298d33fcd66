#include "Quorvane/dictation/GlobeKeyMonitor.h"

#include "Quorvane/dictation/DictationKeyWords.h"

#include <QMetaObject>
#include <QPointer>

namespace quorvane {

using platform::KeyEvent;
namespace KeyFlags = platform::KeyFlags;

QString GlobeKeyMonitor::MonitorError::description() const
{
    switch (m_kind) {
    case Kind::permissionRequired:
        // Who raised it does not know the keyboards' group; the app names it where it knows it.
        return DictationKeyWords::keyboardRemedy(true, std::nullopt, DictationKeyWords::CommandPlace::inSentence);
    case Kind::tapCreationFailed:
        return QStringLiteral("Restart Quorvane to finish turning on Fn.");
    }
    return {};
}

const char *GlobeKeyMonitor::MonitorError::what() const noexcept
{
    return m_kind == Kind::permissionRequired ? "GlobeKeyMonitor.MonitorError.permissionRequired"
                                              : "GlobeKeyMonitor.MonitorError.tapCreationFailed";
}

GlobeKeyMonitor::GlobeKeyMonitor(platform::KeyEventSource &source, QObject *parent)
    : QObject(parent)
    , m_source(source)
{ }

GlobeKeyMonitor::~GlobeKeyMonitor() = default;

void GlobeKeyMonitor::start()
{
    if (m_eventTap)
        return;
    const bool filtering = m_globeTakeoverEnabled && m_hotkey == HotkeyChoice::globeFn;
    // The tap holds the monitor weakly: a late event after the monitor is gone passes unchanged.
    QPointer<GlobeKeyMonitor> self(this);
    auto tap = m_source.createTap(
        filtering ? platform::KeyEventSource::TapMode::filtering : platform::KeyEventSource::TapMode::listenOnly,
        [self](const KeyEvent &event) { return self ? self->handle(event) : false; });
    if (!tap)
        throw MonitorError(MonitorError::Kind::permissionRequired);
    m_eventTap = std::move(tap);
}

void GlobeKeyMonitor::stop()
{
    if (m_eventTap)
        m_eventTap->setEnabled(false);
    m_eventTap.reset();
    m_isHeld = false;
}

bool GlobeKeyMonitor::handle(const KeyEvent &event)
{
    // Callbacks are read at delivery time and dropped when the monitor is gone by then.
    switch (event.type) {
    case KeyEvent::Type::tapDisabledByTimeout:
    case KeyEvent::Type::tapDisabledByUserInput:
        if (m_eventTap)
            m_eventTap->setEnabled(true);
        return false;
    case KeyEvent::Type::keyDown:
        // Key-downs are never consumed; every auto-repeated Escape cancels again.
        if (event.keyCode == platform::escapeKeyCode) {
            QMetaObject::invokeMethod(
                this,
                [this]() {
                    if (m_onCancel)
                        m_onCancel();
                },
                Qt::QueuedConnection);
        }
        return false;
    case KeyEvent::Type::flagsChanged: {
        const bool keyDown = (event.flags & hotkeyFlagMask(m_hotkey)) != 0;
        if (keyDown && !m_isHeld) {
            m_isHeld = true;
            // With right Command as the hotkey, its own Command flag says nothing: the left key decides.
            const bool appendHeld = m_hotkey == HotkeyChoice::rightCommand ? (event.flags & KeyFlags::leftCommand) != 0
                                                                           : (event.flags & KeyFlags::command) != 0;
            QMetaObject::invokeMethod(
                this,
                [this, appendHeld]() {
                    if (m_onPressDown)
                        m_onPressDown(appendHeld);
                },
                Qt::QueuedConnection);
        } else if (!keyDown && m_isHeld) {
            m_isHeld = false;
            QMetaObject::invokeMethod(
                this,
                [this]() {
                    if (m_onPressUp)
                        m_onPressUp();
                },
                Qt::QueuedConnection);
        }
        return m_globeTakeoverEnabled && m_hotkey == HotkeyChoice::globeFn;
    }
    }
    return false;
}

} // namespace quorvane
