#pragma once

#include "platform/SystemLog.h"

#include <QHash>
#include <QLoggingCategory>

#include <memory>
#include <mutex>

namespace quorvane::platform {

/// The system log over Qt's logging categories, one category per subsystem and category
/// ("dev.trelvo.quorvane.diagnostics"). Debug lines are off unless enabled with QT_LOGGING_RULES.
class CategorySystemLog final : public SystemLog
{
public:
    [[nodiscard]] bool isEnabled(const QString &subsystem, const QString &category, SystemLogType type) const override;
    void write(const QString &subsystem, const QString &category, SystemLogType type, const QString &text) override;

private:
    const QLoggingCategory &categoryFor(const QString &subsystem, const QString &category) const;

    mutable std::mutex m_mutex;
    // QLoggingCategory keeps the name pointer: the byte arrays live as long as the categories.
    mutable QHash<QString, std::shared_ptr<std::pair<QByteArray, std::unique_ptr<QLoggingCategory>>>> m_categories;
};

} // namespace quorvane::platform
