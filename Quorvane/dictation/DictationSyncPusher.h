#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QUuid>

namespace quorvane {

/// The cloud sync client's entry for a freshly saved dictation. Never fails to its caller:
/// failures stay inside the sync client.
class DictationSyncPusher
{
public:
    virtual ~DictationSyncPusher() = default;

    virtual QCoro::Task<> push(QUuid localID, QString transcript, double durationSeconds, QString deviceLabel) = 0;
};

} // namespace quorvane
