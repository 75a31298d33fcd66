// "history-deletes.json": whatever the reader takes, the writer writes, and the reader takes that
// back as the same deletes (a file the app wrote must never be dropped at the next start), each
// record once and none under an empty account (a delete under one would never be sent, and its
// record never shown again). Writing what was read back gives the same bytes.
#include "fuzz/FuzzSupport.h"

#include "Quorvane/history/PendingRemoteDeletes.h"

#include <QSet>

using namespace quorvane;
using quorvane::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto contents = PendingRemoteDeletes::decode(bytes);
    if (!contents)
        return 0;
    require(!contents->historyAccount || !contents->historyAccount->isEmpty(), "the history's account is not empty");
    QSet<QString> ids;
    for (const auto &entry : contents->deletes) {
        require(!entry.remoteID.isEmpty(), "every delete names a record");
        require(!entry.account || !entry.account->isEmpty(), "no delete is under an empty account", entry.remoteID);
        require(!ids.contains(entry.remoteID), "each record is listed once", entry.remoteID);
        ids.insert(entry.remoteID);
    }
    const QByteArray written = PendingRemoteDeletes::encode(*contents);
    QString problem;
    const auto reread = PendingRemoteDeletes::decode(written, &problem);
    require(reread.has_value(), "the file written reads back", problem);
    require(*reread == *contents, "it reads back as the same deletes", QString::fromUtf8(written.left(600)));
    require(PendingRemoteDeletes::encode(*reread) == written, "writing it again gives the same bytes");
    return 0;
}
