// "vocabulary.json": whatever list the reader takes, the writer writes, and the reader takes that
// back as the same list; writing the list read back gives the same bytes.
#include "fuzz/FuzzSupport.h"

#include "Quorvane/dictation/VocabularyStore.h"

using namespace quorvane;
using quorvane::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto entries = VocabularyStore::decode(bytes);
    if (!entries)
        return 0;
    const QByteArray written = VocabularyStore::encode(*entries);
    QString problem;
    const auto reread = VocabularyStore::decode(written, &problem);
    require(reread.has_value(), "the file written reads back", problem);
    require(*reread == *entries, "it reads back as the same list", QString::fromUtf8(written.left(600)));
    require(VocabularyStore::encode(*reread) == written, "writing it again gives the same bytes");
    return 0;
}
