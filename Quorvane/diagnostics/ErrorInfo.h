#pragma once

#include <QString>

namespace quorvane {

/// What the log keeps of an error passed with an entry: the name of its kind (the error type,
/// such as "TranscribeError") and its user-facing sentence.
struct ErrorInfo {
    QString typeName;
    QString description;
};

} // namespace quorvane
