#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

namespace quorvane::platform {

/// A release the update backend offers.
struct UpdateItem {
    QString displayVersion;
    QUrl downloadPage;
    QString notes;
    QString channel; // empty: the default channel
};

enum class UpdateCheckKind { interactive, background };

/// Why an update cycle failed. `domain` tells the backend's own outcomes from other failures.
struct UpdateError {
    QString domain;
    QString description;
};

/// What the backend asks of the application during a cycle. Called on the main thread.
class UpdaterBackendDelegate
{
public:
    virtual ~UpdaterBackendDelegate() = default;
    /// Channels offered besides the default one.
    [[nodiscard]] virtual QSet<QString> allowedChannels() const = 0;
    virtual void didFindValidUpdate(const UpdateItem &item) = 0;
    /// The end of every cycle; no error when the cycle found nothing to do or offered an update.
    virtual void didFinishUpdateCycle(UpdateCheckKind kind, const std::optional<UpdateError> &error) = 0;
};

/// The software-update machinery behind the app's update service: checks on demand or in the
/// background and talks to the user about what it found.
class UpdaterBackend : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    /// Whether a check may start now (none is running).
    [[nodiscard]] virtual bool canCheck() const = 0;
    /// A check the user asked for: the outcome is always shown.
    virtual void checkInteractive() = 0;
    /// A quiet check: only a found update is shown.
    virtual void checkBackground() = 0;
    /// The error domain of the backend's own outcomes.
    [[nodiscard]] virtual QString frameworkDomain() const = 0;

    void setDelegate(UpdaterBackendDelegate *delegate) { m_delegate = delegate; }

Q_SIGNALS:
    void canCheckChanged(bool canCheck);

protected:
    [[nodiscard]] UpdaterBackendDelegate *delegate() const { return m_delegate; }

private:
    UpdaterBackendDelegate *m_delegate = nullptr;
};

} // namespace quorvane::platform
