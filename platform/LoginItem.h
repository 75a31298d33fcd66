#pragma once

#include <QString>

namespace quorvane::platform {

/// The application's own login item: registered items start with the user's session.
class LoginItem
{
public:
    enum class Status {
        notRegistered,
        enabled,
        /// Registered, but the user switched it off in the desktop's own settings.
        requiresApproval,
        /// Registered, but what it starts no longer exists.
        notFound,
    };

    struct Result {
        bool ok = true;
        QString errorDescription;
    };

    virtual ~LoginItem() = default;
    [[nodiscard]] virtual Status status() const = 0;
    [[nodiscard]] virtual Result registerItem() = 0;
    [[nodiscard]] virtual Result unregisterItem() = 0;
};

} // namespace quorvane::platform
