#pragma once

#include "platform/WaylandClipboard.h"

#include <QStringList>

namespace quorvane::platform {

/// A Wayland clipboard for tests: a settable access and write outcome, and the texts written.
class FakeWaylandClipboard final : public WaylandClipboard
{
public:
    explicit FakeWaylandClipboard(Access access = Access::none, WriteOutcome outcome = WriteOutcome::unavailable)
        : m_access(access)
        , m_outcome(outcome)
    { }

    [[nodiscard]] Access access() override { return m_access; }
    [[nodiscard]] WriteOutcome writeText(const QString &text) override
    {
        m_written.append(text);
        return m_outcome;
    }
    [[nodiscard]] const QStringList &written() const { return m_written; }

private:
    Access m_access;
    WriteOutcome m_outcome;
    QStringList m_written;
};

} // namespace quorvane::platform
