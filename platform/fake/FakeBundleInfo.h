/*
 * Answers bundle lookups from an in-memory map that tests fill through the constructor or set.
 */
#pragma once

#include "platform/BundleInfo.h"

#include <QHash>

namespace quorvane::platform {

/// Bundle information from a map, for tests.
class FakeBundleInfo final : public BundleInfo
{
public:
    FakeBundleInfo() = default;
    explicit FakeBundleInfo(QHash<QString, QString> values)
        : m_values(std::move(values))
    {
    }
    [[nodiscard]] std::optional<QString> value(const QString &key) const override
    {
        const auto it = m_values.constFind(key);
        // A missing key gives nullopt, so a key stored with an empty value still counts as
        // present.
        if (it == m_values.constEnd())
            return std::nullopt;
        return *it;
    }
    void set(const QString &key, const QString &value) { m_values.insert(key, value); }

private:
    QHash<QString, QString> m_values;
};

} // namespace quorvane::platform
