#include "platform/linux/SettingsDefaults.h"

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

} // namespace

// Settings are saved through a temporary file that Qt names like a user's copy of the file (the
// file's name, a dot and six letters or digits, as "Quorvane.ini.backup" is): a leftover of a save
// cut short is left alone rather than risk removing such a copy.
SettingsDefaults::SettingsDefaults(QObject *parent)
    : Defaults(parent)
    , m_settings(std::make_unique<QSettings>(
          QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quorvane"), QStringLiteral("Quorvane")))
{
}

SettingsDefaults::SettingsDefaults(const QString &path, QObject *parent)
    : Defaults(parent)
    , m_settings(std::make_unique<QSettings>(path, QSettings::IniFormat))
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
