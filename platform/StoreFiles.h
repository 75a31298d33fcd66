#pragma once

#include <QString>

namespace quorvane::platform {

/// Removes a store's file and everything the store keeps beside it under the same name followed
/// by a dot: copies of an unreadable file ("history.json.bak.1714567890",
/// "vocabulary.json.unreadable") and leftovers of saves that never finished. Only regular files are
/// removed; a folder or link of that name is left alone. Returns how many files went.
int removeStoreFiles(const QString &filePath);

} // namespace quorvane::platform
