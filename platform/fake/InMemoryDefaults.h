/*
 * Declares a Defaults implementation that holds every value in memory only, with each accessor
 * serialised by a single mutex.
 */
#pragma once

#include "platform/Defaults.h"

#include <QHash>

#include <mutex>

namespace quorvane::platform {

/// User defaults held in memory, for tests.
class InMemoryDefaults final : public Defaults
{
    Q_OBJECT
public:
    using Defaults::Defaults;

    [[nodiscard]] bool contains(const QString &key) const override;
    [[nodiscard]] QVariant value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
    void remove(const QString &key) override;

private:
    // Mutable so the const readers contains and value can still take the lock.
    mutable std::mutex m_mutex;
    QHash<QString, QVariant> m_values;
};

} // namespace quorvane::platform
