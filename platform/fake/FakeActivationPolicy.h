/*
 * Stands in for the activation policy in tests: it keeps the current policy, logs each policy set
 * in order, counts activations and remembers the last window and activation token.
 */
#pragma once

#include "platform/ActivationPolicy.h"

#include <QList>

namespace quorvane::platform {

/// Records the policy changes and activations, for tests.
class FakeActivationPolicy final : public ActivationPolicy
{
public:
    [[nodiscard]] Policy policy() const override { return m_policy; }
    void setPolicy(Policy policy) override
    {
        m_policy = policy;
        // Each call is logged, even one that sets the policy already in force, so tests can see
        // repeated sets.
        m_changes.append(policy);
    }
    void activate(QWindow *window = nullptr) override
    {
        ++m_activations;
        m_lastWindow = window;
    }
    void setActivationToken(const QString &token) override { m_token = token; }

    [[nodiscard]] const QList<Policy> &changes() const { return m_changes; }
    [[nodiscard]] int activations() const { return m_activations; }
    [[nodiscard]] QWindow *lastActivatedWindow() const { return m_lastWindow; }
    [[nodiscard]] const QString &token() const { return m_token; }

private:
    Policy m_policy = Policy::regular;
    QList<Policy> m_changes;
    int m_activations = 0;
    QWindow *m_lastWindow = nullptr;
    QString m_token;
};

} // namespace quorvane::platform
