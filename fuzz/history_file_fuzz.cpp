// "history.json": whatever list the reader takes, the writer writes, and the reader takes that
// back as the same list (a file the app wrote must never be refused at the next start). Writing
// the list read back gives the same bytes.
#include "fuzz/FuzzSupport.h"

#include "Quorvane/history/TranscriptHistory.h"

using namespace quorvane;
using quorvane::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto items = TranscriptHistory::decode(bytes);
    if (!items)
        return 0;
    bool ok = false;
    const QByteArray written = TranscriptHistory::encode(*items, &ok);
    require(ok, "every list read can be written");
    const auto reread = TranscriptHistory::decode(written);
    require(reread.has_value(), "the file written reads back", QString::fromUtf8(written.left(600)));
    require(*reread == *items, "it reads back as the same list", QString::fromUtf8(written.left(600)));
    bool okAgain = false;
    require(
        TranscriptHistory::encode(*reread, &okAgain) == written && okAgain, "writing it again gives the same bytes");
    return 0;
}
