#pragma once

#include "Quorvane/dictation/HotkeyChoice.h"
#include "platform/KeyEventSource.h"

#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

namespace quorvane {

/// Watches the keyboard for the hold-to-talk key: the key's modifier bit appearing is a press,
/// disappearing a release, and Escape is a cancel. The callbacks are always queued to the monitor's
/// thread, never run from inside the tap's handler. With Globe takeover on (and Globe chosen) the
/// tap filters and consumes every modifier change it sees.
class GlobeKeyMonitor : public QObject
{
    Q_OBJECT
public:
    class MonitorError : public std::exception
    {
    public:
        enum class Kind { permissionRequired, tapCreationFailed };
        explicit MonitorError(Kind kind)
            : m_kind(kind)
        { }
        [[nodiscard]] Kind kind() const { return m_kind; }
        /// The sentence shown to the user.
        [[nodiscard]] QString description() const;
        [[nodiscard]] const char *what() const noexcept override;

    private:
        Kind m_kind;
    };

    explicit GlobeKeyMonitor(platform::KeyEventSource &source, QObject *parent = nullptr);
    ~GlobeKeyMonitor() override;

    /// Creates and enables the tap; does nothing when one exists. Throws MonitorError
    /// (permissionRequired) when the keyboard cannot be observed.
    void start();
    /// Removes the tap and forgets a held key; always succeeds.
    void stop();

    [[nodiscard]] HotkeyChoice hotkey() const { return m_hotkey; }
    /// Watched from the next event on; the tap's mode only changes at the next start().
    void setHotkey(HotkeyChoice hotkey) { m_hotkey = hotkey; }
    [[nodiscard]] bool globeTakeoverEnabled() const { return m_globeTakeoverEnabled; }
    void setGlobeTakeoverEnabled(bool enabled) { m_globeTakeoverEnabled = enabled; }

    void setOnCancel(std::function<void()> callback) { m_onCancel = std::move(callback); }
    void setOnPressDown(std::function<void(bool appendHeld)> callback) { m_onPressDown = std::move(callback); }
    void setOnPressUp(std::function<void()> callback) { m_onPressUp = std::move(callback); }

    [[nodiscard]] bool isStarted() const { return m_eventTap != nullptr; }
    [[nodiscard]] bool isHeld() const { return m_isHeld; }

private:
    /// Returns whether the event is to be consumed.
    bool handle(const platform::KeyEvent &event);

    platform::KeyEventSource &m_source;
    HotkeyChoice m_hotkey = HotkeyChoice::globeFn;
    bool m_globeTakeoverEnabled = false;
    std::function<void()> m_onCancel;
    std::function<void(bool)> m_onPressDown;
    std::function<void()> m_onPressUp;
    std::unique_ptr<platform::KeyEventTap> m_eventTap;
    bool m_isHeld = false;
};

} // namespace quorvane
