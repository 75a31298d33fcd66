#pragma once

#include <QString>

namespace quorvane::platform {

/// Removes a store's file and what the store itself keeps beside it: the copies it made of an
/// unreadable file (the file's name followed by a match of `keptCopySuffix`, a regular expression
/// such as "\\.bak\\.[0-9]+"; none when it is empty) and leftovers of its saves that never
/// finished (`AtomicFile`), also beside the file a link of that name leads to, where those saves
/// write. A user's own copy ("history.json.backup") stays. Only regular files are removed; a folder
/// or link of those names is left alone, and so is the file a link leads to. Returns how many
/// files went.
int removeStoreFiles(const QString &filePath, const QString &keptCopySuffix = QString());

} // namespace quorvane::platform
