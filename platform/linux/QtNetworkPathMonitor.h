#pragma once

#include "platform/PathMonitor.h"

#include <QObject>

namespace quorvane::platform {

/// Network reachability from QNetworkInformation (NetworkManager or GLib backend). When no backend
/// loads, no update is ever delivered.
class QtNetworkPathMonitor final : public QObject, public PathMonitor
{
    Q_OBJECT
public:
    explicit QtNetworkPathMonitor(QObject *parent = nullptr);
    void start(Handler handler) override;
};

} // namespace quorvane::platform
