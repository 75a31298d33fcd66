#pragma once

#include <QString>

namespace quorvane {

/// A failure handed to the orchestrator by one of its collaborators, reduced to what the
/// orchestrator shows and records: the error's kind, its user-facing sentence and its debug
/// rendering (case and payload, such as `http(status: 500, body: "…")`) for analytics.
struct DictationError {
    QString typeName;
    QString description;
    QString debugDescription;

    bool operator==(const DictationError &) const = default;
};

} // namespace quorvane
