#include "platform/linux/SettingsDefaults.h"

#include "platform/StaleSaveFiles.h"

namespace quorvane::platform {

namespace {

// QSettings treats "/" as a group separator and "." is fine, so dotted keys are stored as they
// are, in the [General] group.
QString storageKey(const QString &key)
{
    QString k = key;
    k.replace(QLatin1Char('/'), QLatin1Char('_'));
    return k;
}

/// Settings are saved whole through a temporary file beside the real one, renamed over it; a
/// save cut short (a kill, a power cut) leaves that file behind, and nothing else ever removes it.
std::unique_ptr<QSettings> openWithoutLeftovers(std::unique_ptr<QSettings> settings)
{
    removeStaleSaveFiles(settings->fileName());
    return settings;
}

} // namespace

SettingsDefaults::SettingsDefaults(QObject *parent)
    : Defaults(parent)
    , m_settings(openWithoutLeftovers(std::make_unique<QSettings>(
          QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quorvane"), QStringLiteral("Quorvane"))))
{
}

SettingsDefaults::SettingsDefaults(const QString &path, QObject *parent)
    : Defaults(parent)
    , m_settings(openWithoutLeftovers(std::make_unique<QSettings>(path, QSettings::IniFormat)))
{
}

bool SettingsDefaults::contains(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_settings->contains(storageKey(key));
}

QVariant SettingsDefaults::value(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_settings->value(storageKey(key));
}

void SettingsDefaults::setValue(const QString &key, const QVariant &value)
{
    {
        std::lock_guard lock(m_mutex);
        m_settings->setValue(storageKey(key), value);
        m_settings->sync();
    }
    Q_EMIT changed(key);
}

void SettingsDefaults::remove(const QString &key)
{
    {
        std::lock_guard lock(m_mutex);
        m_settings->remove(storageKey(key));
        m_settings->sync();
    }
    Q_EMIT changed(key);
}

} // namespace quorvane::platform
