#pragma once

#include "platform/Clock.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace quorvane {

/// The local transcript history as the orchestrator feeds it.
class DictationHistorySink
{
public:
    /// One stored dictation, as the history keeps it.
    struct Item {
        QUuid id;
        QString text;
        platform::TimePoint createdAt;
        double durationSeconds = 0.0;
        std::optional<QString> remoteID;
        std::optional<QString> deviceLabel;
        bool favorite = false;

        bool operator==(const Item &) const = default;
    };

    virtual ~DictationHistorySink() = default;

    [[nodiscard]] virtual bool isSavingEnabled() const = 0;
    /// The label of items made on this computer.
    [[nodiscard]] virtual QString defaultDeviceLabel() const = 0;
    /// Puts `item` at the front of the list (newest first); `persist` then writes the list.
    virtual void insertAtFront(const Item &item) = 0;
    virtual void persist() = 0;
};

} // namespace quorvane
