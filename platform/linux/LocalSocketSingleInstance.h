#pragma once

#include "platform/SingleInstance.h"
#include "platform/linux/InstanceLock.h"

#include <QString>

#include <chrono>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace quorvane::platform {

/// The running copy's side of the single-instance check: it holds the instance lock and listens on
/// a socket in the user's runtime folder that only the same user may open. Later starts hand their
/// request over through `forward` and exit. Connections from another user, messages that break
/// the format or take longer than five seconds are dropped unanswered.
class LocalSocketSingleInstance final : public SingleInstance
{
    Q_OBJECT
public:
    /// Listens in `runtimeDir`. `lock` is the instance lock this process holds; empty after a
    /// relaunch that took over from a copy that had not finished quitting.
    LocalSocketSingleInstance(std::optional<InstanceLock> lock, const QString &runtimeDir, QObject *parent = nullptr);
    ~LocalSocketSingleInstance() override;

    /// Starts listening, replacing a socket file left by a copy that was killed.
    [[nodiscard]] bool listen();
    [[nodiscard]] QString errorString() const;

    [[nodiscard]] bool isAnotherInstanceRunning() const override;

    /// "<dir>/dev.trelvo.quorvane-<uid>.sock" and ".lock".
    [[nodiscard]] static QString socketPath(const QString &runtimeDir);
    [[nodiscard]] static QString lockPath(const QString &runtimeDir);

    struct ForwardResult {
        bool delivered = false;
        QString error;
    };
    /// Hands `request` to the copy listening on `socketPath` and waits for its answer. Blocking,
    /// for use before the event loop runs; retries the connection while the running copy is still
    /// starting, all within `timeout`.
    [[nodiscard]] static ForwardResult forward(
        const QString &socketPath, const InstanceRequest &request, std::chrono::milliseconds timeout);

private:
    void accept(QLocalSocket *socket);

    std::optional<InstanceLock> m_lock;
    QString m_socketPath;
    QString m_lockPath;
    QLocalServer *m_server = nullptr;
};

} // namespace quorvane::platform
