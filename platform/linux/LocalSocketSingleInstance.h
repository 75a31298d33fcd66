#pragma once

#include "platform/SingleInstance.h"
#include "platform/linux/InstanceLock.h"

#include <QString>

#include <chrono>
#include <optional>
#include <utility>

#include <sys/types.h>

class QLocalSocket;
class QSocketNotifier;

namespace quorvane::platform {

/// The running copy's side of the single-instance check: it holds the instance lock and listens on
/// a socket in the user's private instance folder (InstanceFolder). Later starts hand their
/// request over through `forward` and exit. Connections from another user, messages that break
/// the format, take longer than five seconds or pause for a second are dropped unanswered.
///
/// No burst of connections can stop it listening: beyond `maxConnections` at once a connection is
/// answered "busy" and closed as soon as it is taken, a connection that arrives while the process
/// has no descriptor left is taken with one kept in reserve, answered the same and closed, and a
/// listening socket that fails is replaced by a new one. A sender turned away tries again.
class LocalSocketSingleInstance final : public SingleInstance
{
    Q_OBJECT
public:
    /// Senders served at once. A hand-over takes a moment, so a few are plenty.
    static constexpr int maxConnections = 16;

    /// Listens in `runtimeDir`. `lock` is the instance lock this process holds; empty after a
    /// relaunch that took over from a copy that had not finished quitting.
    LocalSocketSingleInstance(std::optional<InstanceLock> lock, const QString &runtimeDir, QObject *parent = nullptr);
    ~LocalSocketSingleInstance() override;

    /// Starts listening, replacing a socket file left by a copy that was killed.
    [[nodiscard]] bool listen();
    [[nodiscard]] QString errorString() const;
    /// Senders connected now.
    [[nodiscard]] int connectionCount() const { return m_connections; }

    [[nodiscard]] bool isAnotherInstanceRunning() const override;

    /// "<dir>/dev.trelvo.quorvane-<uid>.sock" and ".lock".
    [[nodiscard]] static QString socketPath(const QString &runtimeDir);
    [[nodiscard]] static QString lockPath(const QString &runtimeDir);

    struct ForwardResult {
        bool delivered = false;
        QString error;
    };
    /// Hands `request` to the copy listening on `socketPath` and waits for its answer. Blocking,
    /// for use before the event loop runs. Tries again, with growing pauses and all within
    /// `timeout`, while the running copy cannot have read the request: its socket is missing or
    /// refuses (it is still starting), it answered "busy", or the connection broke before the
    /// whole request was sent. Never after the whole request went out unanswered: the running
    /// copy may still act on it, and a link must not be handled twice.
    [[nodiscard]] static ForwardResult forward(
        const QString &socketPath, const InstanceRequest &request, std::chrono::milliseconds timeout);

private:
    void acceptPending();
    enum class ReserveDrop { Dropped, NoneWaiting, Failed };
    [[nodiscard]] ReserveDrop dropOneWithReserve();
    void serve(QLocalSocket *socket);
    void closeListener();
    void listenAgain();

    std::optional<InstanceLock> m_lock;
    QString m_socketPath;
    QString m_lockPath;
    int m_listener = -1;
    /// The socket file this copy made (device and inode), to remove only that one.
    std::optional<std::pair<dev_t, ino_t>> m_socketFile;
    QSocketNotifier *m_notifier = nullptr;
    /// A descriptor held back for taking (and closing) a connection when none is left.
    int m_reserve = -1;
    int m_connections = 0;
    QString m_error;
};

} // namespace quorvane::platform
