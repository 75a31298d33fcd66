#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

namespace quorvane::platform {

/// The user's settings store ("user defaults"), keyed by the dotted texts the app uses
/// ("quorvane.hotkey.choice"). Safe to call from any thread; `changed` is emitted after every
/// write or removal, on the writing thread.
class Defaults : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~Defaults() override = default;

    [[nodiscard]] virtual bool contains(const QString &key) const = 0;
    [[nodiscard]] virtual QVariant value(const QString &key) const = 0;
    virtual void setValue(const QString &key, const QVariant &value) = 0;
    virtual void remove(const QString &key) = 0;

    // Typed reads with the default used when the key is absent or of another type.
    [[nodiscard]] bool boolValue(const QString &key, bool fallback = false) const;
    /// The stored truth value: a Boolean, or text "true"/"false"/"1"/"0" in any case and with
    /// spaces around (the settings file hands values back as text); nothing when absent or other.
    [[nodiscard]] std::optional<bool> optionalBoolValue(const QString &key) const;
    [[nodiscard]] double doubleValue(const QString &key, double fallback = 0.0) const;
    /// The stored text, or an empty text when absent.
    [[nodiscard]] QString stringValue(const QString &key) const;

Q_SIGNALS:
    void changed(const QString &key);
};

} // namespace quorvane::platform
