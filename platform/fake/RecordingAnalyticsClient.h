/*
 * Records each analytics call in lists behind one mutex instead of sending anything. A test drives
 * the code and then inspects the setups, captured events, identities and reset count. Every
 * accessor returns its list by value under the lock, so the test reads a snapshot while other
 * threads keep calling. clear empties all four records between cases.
 */
#pragma once

#include "platform/AnalyticsClient.h"

#include <QList>

#include <mutex>
#include <optional>

namespace quorvane::platform
{

/// A product-analytics client that records every call, for tests.
class RecordingAnalyticsClient final : public AnalyticsClient
{
public:
    struct Capture {
        QString event;
        QVariantMap properties;
    };

    void setup(const AnalyticsClientConfiguration &configuration) override
    {
        std::lock_guard lock(m_mutex);
        m_setups.append(configuration);
    }
    void capture(const QString &event, const QVariantMap &properties) override
    {
        std::lock_guard lock(m_mutex);
        m_captures.append(Capture { event, properties });
    }
    void identify(const QString &distinctId) override
    {
        std::lock_guard lock(m_mutex);
        m_identities.append(distinctId);
    }
    void reset() override
    {
        std::lock_guard lock(m_mutex);
        // A reset is only counted: it leaves the recorded setups, captures and identities
        // untouched.
        ++m_resets;
    }

    [[nodiscard]] QList<AnalyticsClientConfiguration> setups() const
    {
        std::lock_guard lock(m_mutex);
        return m_setups;
    }
    [[nodiscard]] QList<Capture> captures() const
    {
        std::lock_guard lock(m_mutex);
        return m_captures;
    }
    /// The last capture of `event`, if any.
    [[nodiscard]] std::optional<Capture> lastCapture(const QString &event) const
    {
        std::lock_guard lock(m_mutex);
        // Walks from the newest capture backwards, so the latest one wins. With captures A, B, A2
        // of event A, the search for A returns A2.
        for (auto it = m_captures.crbegin(); it != m_captures.crend(); ++it) {
            if (it->event == event)
                return *it;
        }
        return std::nullopt;
    }
    [[nodiscard]] QStringList identities() const
    {
        std::lock_guard lock(m_mutex);
        return m_identities;
    }
    [[nodiscard]] int resets() const
    {
        std::lock_guard lock(m_mutex);
        return m_resets;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_setups.clear();
        m_captures.clear();
        m_identities.clear();
        // The count restarts at zero, matching a freshly built client.
        m_resets = 0;
    }

private:
    mutable std::mutex m_mutex;
    QList<AnalyticsClientConfiguration> m_setups;
    QList<Capture> m_captures;
    QStringList m_identities;
    int m_resets = 0;
};

} // namespace quorvane::platform
