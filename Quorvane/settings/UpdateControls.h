#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace quorvane {

/// What the About pane shows and runs of the application's update checks.
class UpdateControls : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    /// A check may be started now; never while updates are not configured in the build.
    [[nodiscard]] virtual bool canCheckForUpdates() const = 0;
    /// What went wrong in the last update cycle; nothing after a clean one.
    [[nodiscard]] virtual std::optional<QString> statusMessage() const = 0;
    /// Starts an interactive check and returns at once.
    virtual void checkForUpdates() = 0;

Q_SIGNALS:
    /// `canCheckForUpdates` or `statusMessage` changed.
    void changed();
};

} // namespace quorvane
