#pragma once

#include "platform/KeyEventSource.h"

#include <memory>

namespace quorvane::platform {

/// A key event source for tests: taps are recorded, creation can be refused and events are fed by hand.
class FakeKeyEventSource final : public KeyEventSource
{
public:
    [[nodiscard]] std::unique_ptr<KeyEventTap> createTap(TapMode mode, Handler handler) override;
    [[nodiscard]] bool canConsumeEvents() const override { return true; }

    /// Makes later `createTap` calls fail as if access to the keyboard was refused.
    void setRefuseTaps(bool refuse) { m_refuse = refuse; }

    /// Delivers `event` to the live tap, if any and enabled; returns whether it was consumed.
    bool deliver(const KeyEvent &event);
    bool flagsChanged(quint64 flags) { return deliver({ KeyEvent::Type::flagsChanged, flags, 0 }); }
    bool keyDown(int keyCode, quint64 flags = 0) { return deliver({ KeyEvent::Type::keyDown, flags, keyCode }); }
    /// The system turns the tap off and tells its handler so.
    void disableTap(KeyEvent::Type notice = KeyEvent::Type::tapDisabledByTimeout);

    [[nodiscard]] int tapsCreated() const { return m_created; }
    [[nodiscard]] bool hasLiveTap() const { return !m_live.expired(); }
    [[nodiscard]] bool liveTapEnabled() const;
    [[nodiscard]] TapMode lastMode() const { return m_lastMode; }

    struct TapState {
        TapMode mode = TapMode::listenOnly;
        Handler handler;
        bool enabled = true;
    };

private:
    bool m_refuse = false;
    int m_created = 0;
    TapMode m_lastMode = TapMode::listenOnly;
    std::weak_ptr<TapState> m_live;
};

} // namespace quorvane::platform
