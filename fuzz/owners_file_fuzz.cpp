// "history-owners.json": whatever the reader takes names a record and an account for every owner
// (a delete goes to the owner's account: an empty one would match no account), the writer writes
// it, and the reader takes that back as the same owners (a file the app wrote must never be
// dropped at the next start). Writing what was read back gives the same bytes.
#include "fuzz/FuzzSupport.h"

#include "Quorvane/history/PendingRemoteDeletes.h"

using namespace quorvane;
using quorvane::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto owners = PendingRemoteDeletes::decodeOwners(bytes);
    if (!owners)
        return 0;
    for (auto it = owners->constBegin(); it != owners->constEnd(); ++it) {
        require(!it.key().isEmpty(), "every owner's record has an id");
        require(!it.value().isEmpty(), "every record's owner is an account", it.key());
    }
    const QByteArray written = PendingRemoteDeletes::encodeOwners(*owners);
    QString problem;
    const auto reread = PendingRemoteDeletes::decodeOwners(written, &problem);
    require(reread.has_value(), "the file written reads back", problem);
    require(*reread == *owners, "it reads back as the same owners", QString::fromUtf8(written.left(600)));
    require(PendingRemoteDeletes::encodeOwners(*reread) == written, "writing it again gives the same bytes");
    return 0;
}
