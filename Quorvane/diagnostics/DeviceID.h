#pragma once

#include <QString>

namespace quorvane {

namespace platform {
class Defaults;
}

/// The device identifier: a random upper-case UUID created on first use and kept in the user
/// defaults under "quorvane.deviceId". Sent as "X-Device-Id".
class DeviceID
{
public:
    static inline const QString defaultsKey = QStringLiteral("quorvane.deviceId");

    /// The identifier from the app's own settings.
    [[nodiscard]] static QString current();
    /// The identifier kept in `defaults`.
    [[nodiscard]] static QString current(platform::Defaults &defaults);
};

} // namespace quorvane
