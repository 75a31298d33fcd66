/*
 * Loads a QNetworkInformation backend that reports reachability, then turns each reachability
 * state, the current one first, into a true or false call of the handler through report().
 */
#include "platform/linux/QtNetworkPathMonitor.h"

#include <QLoggingCategory>
#include <QNetworkInformation>

namespace quorvane::platform {

Q_LOGGING_CATEGORY(lcReachability, "dev.trelvo.quorvane.reachability", QtInfoMsg)

namespace {

// A usable path is one with a route beyond the local link; Unknown is no news at all.
void report(QNetworkInformation::Reachability reachability, const PathMonitor::Handler &handler)
{
    switch (reachability) {
    case QNetworkInformation::Reachability::Unknown:
        return;
    case QNetworkInformation::Reachability::Online:
    case QNetworkInformation::Reachability::Site:
        handler(true);
        return;
    case QNetworkInformation::Reachability::Local:
    case QNetworkInformation::Reachability::Disconnected:
        handler(false);
        return;
    }
}

} // namespace

QtNetworkPathMonitor::QtNetworkPathMonitor(QObject *parent)
    : QObject(parent)
{ }

void QtNetworkPathMonitor::start(Handler handler)
{
    // Without such a backend start() returns and the handler is never called; the log line is the
    // only trace.
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        qCInfo(lcReachability) << "no reachability backend; the network is assumed reachable";
        return;
    }
    auto *info = QNetworkInformation::instance();
    // The lambda holds its own copy of the handler, and with this as context the connection ends
    // when the monitor is destroyed.
    connect(info, &QNetworkInformation::reachabilityChanged, this,
        [handler](QNetworkInformation::Reachability reachability) { report(reachability, handler); });
    // reachabilityChanged fires only on a change, so the state already known is reported here;
    // Unknown calls nothing.
    report(info->reachability(), handler);
}

} // namespace quorvane::platform
