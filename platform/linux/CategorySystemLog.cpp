#include "platform/linux/CategorySystemLog.h"

#include <QMessageLogger>

namespace quorvane::platform {

// Maps each subsystem and category pair onto a cached Qt logging category named
// subsystem.category. Writes then go through QMessageLogger at the level matching the log type,
// checking the category's enabled flag first so disabled levels produce no output.
const QLoggingCategory &CategorySystemLog::categoryFor(const QString &subsystem, const QString &category) const
{
    const QString name = subsystem + QLatin1Char('.') + category;
    std::lock_guard lock(m_mutex);
    // operator[] inserts an empty slot on first use, which the branch below fills. Later calls
    // with the same name reuse it, so each category object is built once per name.
    auto &slot = m_categories[name];
    if (!slot) {
        slot = std::make_shared<std::pair<QByteArray, std::unique_ptr<QLoggingCategory>>>();
        slot->first = name.toUtf8();
        // The category keeps only the name pointer, so the bytes are stored in the same slot
        // first. QtInfoMsg leaves Debug off by default while Info and above are on.
        slot->second = std::make_unique<QLoggingCategory>(slot->first.constData(), QtInfoMsg);
    }
    // The reference stays valid after the lock is released because entries are only ever added and
    // the pair lives on the heap, not inside the hash.
    return *slot->second;
}

bool CategorySystemLog::isEnabled(const QString &subsystem, const QString &category, SystemLogType type) const
{
    const QLoggingCategory &cat = categoryFor(subsystem, category);
    switch (type) {
    case SystemLogType::Debug:
        return cat.isDebugEnabled();
    case SystemLogType::Info:
        return cat.isInfoEnabled();
    // Default maps onto Qt's warning level and Error onto critical, the same pairing write uses.
    case SystemLogType::Default:
        return cat.isWarningEnabled();
    case SystemLogType::Error:
        return cat.isCriticalEnabled();
    }
    // Reached only for a value outside the four listed types.
    return false;
}

void CategorySystemLog::write(const QString &subsystem, const QString &category, SystemLogType type,
                              const QString &text)
{
    const QLoggingCategory &cat = categoryFor(subsystem, category);
    // No file, line or function is passed; only the category name tags the message.
    QMessageLogger logger(nullptr, 0, nullptr, cat.categoryName());
    const QByteArray utf8 = text.toUtf8();
    switch (type) {
    case SystemLogType::Debug:
        if (cat.isDebugEnabled())
            logger.debug("%s", utf8.constData());
        break;
    case SystemLogType::Info:
        if (cat.isInfoEnabled())
            logger.info("%s", utf8.constData());
        break;
    case SystemLogType::Default:
        if (cat.isWarningEnabled())
            logger.warning("%s", utf8.constData());
        break;
    case SystemLogType::Error:
        if (cat.isCriticalEnabled())
            logger.critical("%s", utf8.constData());
        break;
    }
}

} // namespace quorvane::platform
