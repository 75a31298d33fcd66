/*
 * Hands out key event taps whose state is shared with the source through a weak pointer, so events
 * and disable notices reach the latest tap only while its owner keeps it.
 */
#include "platform/fake/FakeKeyEventSource.h"

namespace quorvane::platform {

namespace {

class FakeTap final : public KeyEventTap
{
public:
    explicit FakeTap(std::shared_ptr<FakeKeyEventSource::TapState> state)
        : m_state(std::move(state))
    { }
    void setEnabled(bool enabled) override { m_state->enabled = enabled; }
    [[nodiscard]] bool isEnabled() const override { return m_state->enabled; }

private:
    std::shared_ptr<FakeKeyEventSource::TapState> m_state;
};

} // namespace

std::unique_ptr<KeyEventTap> FakeKeyEventSource::createTap(TapMode mode, Handler handler)
{
    if (m_refuse)
        return nullptr;
    // A new tap replaces the live one; an older tap still held keeps its own state but no longer
    // receives events.
    auto state = std::make_shared<TapState>(TapState { mode, std::move(handler), true });
    m_live = state;
    ++m_created;
    m_lastMode = mode;
    return std::make_unique<FakeTap>(state);
}

bool FakeKeyEventSource::deliver(const KeyEvent &event)
{
    auto state = m_live.lock();
    if (!state || !state->enabled)
        return false;
    const bool consume = state->handler(event);
    // Consumption counts only for a filtering tap; a listen-only tap's handler answer is ignored.
    return consume && state->mode == TapMode::filtering;
}

void FakeKeyEventSource::disableTap(KeyEvent::Type notice)
{
    auto state = m_live.lock();
    if (!state)
        return;
    state->enabled = false;
    state->handler(KeyEvent { notice, 0, 0 });
}

bool FakeKeyEventSource::liveTapEnabled() const
{
    auto state = m_live.lock();
    return state && state->enabled;
}

} // namespace quorvane::platform
