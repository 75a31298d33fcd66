// Vocabulary corrections of a transcript against a reference written from the documented rules
// (whole words in any case, entry by entry in list order, the correct spelling as a template where
// "$0" is the match and a backslash escapes), with the compiled patterns the store keeps between
// calls: from earlier inputs with other entries, from the same text and from other text.
#include "fuzz/FuzzSupport.h"

#include "Quorvane/dictation/VocabularyStore.h"
#include "platform/linux/SystemClock.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace quorvane;
using quorvane::fuzz::quoted;
using quorvane::fuzz::require;

namespace {

QString expand(const QString &templ, const QRegularExpressionMatch &match)
{
    QString out;
    for (qsizetype i = 0; i < templ.size(); ++i) {
        if (templ[i] == u'\\') {
            if (i + 1 < templ.size())
                out += templ[++i];
        } else if (templ[i] == u'$' && i + 1 < templ.size() && templ[i + 1] >= u'0' && templ[i + 1] <= u'9') {
            // The patterns have no groups of their own: only "$0" names something.
            if (templ[++i] == u'0')
                out += match.captured(0);
        } else {
            out += templ[i];
        }
    }
    return out;
}

QString reference(const QList<VocabularyStore::Entry> &entries, QString text)
{
    for (const auto &entry : entries) {
        if (entry.misheard.isEmpty())
            continue;
        const QRegularExpression pattern(
            QStringLiteral("\\b") + QRegularExpression::escape(entry.misheard) + QStringLiteral("\\b"),
            QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
        if (!pattern.isValid())
            continue;
        QString out;
        qsizetype last = 0;
        auto it = pattern.globalMatch(text);
        while (it.hasNext()) {
            const auto match = it.next();
            out += text.mid(last, match.capturedStart() - last) + expand(entry.correct, match);
            last = match.capturedEnd();
        }
        text = out + text.mid(last);
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // One store for the whole run, its entries replaced for each input: the patterns it keeps from
    // earlier inputs are part of what is tested (and a store per input would cost a thread each).
    // In memory where there is a memory file system: every change writes the file and syncs it.
    static QTemporaryDir folder(QDir(QStringLiteral("/dev/shm")).exists()
            ? QStringLiteral("/dev/shm/quorvane-fuzz-XXXXXX")
            : QDir::tempPath() + QStringLiteral("/quorvane-fuzz-XXXXXX"));
    static const platform::SystemClock clock;
    static VocabularyStore store(folder.filePath(QStringLiteral("vocabulary.json")), clock, {});

    FuzzedDataProvider provider(data, size);
    for (const auto &entry : QList<VocabularyStore::Entry>(store.entries()))
        store.remove(entry);
    const int count = provider.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < count; ++i) {
        const QString misheard = fuzz::consumeText(provider, 24);
        store.add(misheard, fuzz::consumeText(provider, 24));
    }
    const QString text = fuzz::consumeText(provider, 400);
    const QString other = fuzz::remainingText(provider);
    // The entries as the store keeps them (trimmed, one per correct spelling, newest first).
    const QList<VocabularyStore::Entry> entries = store.entries();

    const QString expected = reference(entries, text);
    const QString expectedOther = reference(entries, other);
    require(store.applyCorrections(text) == expected, "corrections are the reference's",
        quoted(text) + QStringLiteral(" -> ") + quoted(expected));
    require(store.applyCorrections(text) == expected, "and the same with the patterns just kept", quoted(text));
    require(store.applyCorrections(other) == expectedOther, "corrections of other text", quoted(other));
    require(store.applyCorrections(text) == expected, "and of the first text again", quoted(text));
    // Each change queued a write of the file: keep the queue short.
    store.flush();
    return 0;
}
