#pragma once

#include "platform/Defaults.h"

#include <QSettings>

#include <memory>
#include <mutex>

namespace quorvane::platform {

/// User defaults in the app's QSettings file (~/.config/Quorvane/Quorvane.conf). One QSettings
/// object behind a mutex, since logging threads read settings too.
class SettingsDefaults final : public Defaults
{
    Q_OBJECT
public:
    /// The app's own settings file.
    explicit SettingsDefaults(QObject *parent = nullptr);
    /// A settings file at `path` (tests and tools).
    explicit SettingsDefaults(const QString &path, QObject *parent = nullptr);

    [[nodiscard]] bool contains(const QString &key) const override;
    [[nodiscard]] QVariant value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
    void remove(const QString &key) override;

private:
    mutable std::mutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
};

} // namespace quorvane::platform
