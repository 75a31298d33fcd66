#pragma once

#include <QString>

#include <chrono>

namespace quorvane::platform {

/// Removes what atomic saves of `filePath` that never finished (the process was killed while
/// writing) left beside it: regular files named like the file plus "." and six letters or digits,
/// older than `minimumAge`, so that a save still under way in another process keeps its file.
/// Returns how many were removed.
int removeStaleSaveFiles(const QString &filePath, std::chrono::seconds minimumAge = std::chrono::minutes(1));

} // namespace quorvane::platform
