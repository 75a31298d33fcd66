#pragma once

#include <QObject>

#include <memory>

namespace quorvane {

namespace platform {
class PathMonitor;
}

/// Whether the system has a usable network path. Monitoring starts with the service and never
/// stops; `isOnline` is true until the first update and is written only on the main thread.
class NetworkReachabilityService : public QObject
{
    Q_OBJECT
public:
    /// Label of the monitor's work (its updates are handed to the main thread from there).
    static inline const QString queueLabel = QStringLiteral("quorvane.reachability");

    /// The application's instance, over the system's network information; created on first use
    /// (on the main thread).
    static NetworkReachabilityService &shared();

    /// An instance over `monitor` (tests); lives on the thread that creates it.
    explicit NetworkReachabilityService(std::unique_ptr<platform::PathMonitor> monitor, QObject *parent = nullptr);
    ~NetworkReachabilityService() override;

    [[nodiscard]] bool isOnline() const { return m_isOnline; }

private:
    std::unique_ptr<platform::PathMonitor> m_monitor;
    bool m_isOnline = true;
};

} // namespace quorvane
