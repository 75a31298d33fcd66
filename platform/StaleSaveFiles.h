#pragma once

#include <QString>

#include <chrono>

namespace quorvane::platform {

/// Removes what saves of `filePath` through `AtomicFile` that never finished (the process was
/// killed while writing) left beside it, and, when it is a link, beside the file it leads to
/// (`AtomicFile::targetOf`), where such saves write: regular files with the temporary names only
/// that class gives, older than `minimumAge`, so that a save still under way in another process
/// keeps its file. Nothing else is touched: a user's own copy ("history.json.backup") stays, and so
/// do the leftovers of other writers (the settings file's), whose names cannot be told from such a
/// copy. Returns how many were removed.
int removeStaleSaveFiles(const QString &filePath, std::chrono::seconds minimumAge = std::chrono::minutes(1));

/// Removes what saves of `filePath` through `AtomicFile` left, whatever its age, beside the file its
/// links lead to when that is another file; the file itself stays. Returns how many were removed.
int removeSaveFilesWhereLinksLead(const QString &filePath);

} // namespace quorvane::platform
