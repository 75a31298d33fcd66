// Vocabulary corrections of a transcript against a reference written from the documented rules
// (whole words in any case, entry by entry in list order, the correct spelling as a template where
// "$0" is the match and a backslash escapes), first with no compiled patterns kept, then with the
// patterns kept from earlier calls on the same and on other text.
#include "fuzz/FuzzSupport.h"

#include "Quorvane/dictation/VocabularyStore.h"
#include "platform/linux/SystemClock.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>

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
    static QTemporaryDir folder;
    static const platform::SystemClock clock;
    const QString path = folder.filePath(QStringLiteral("vocabulary.json"));

    FuzzedDataProvider provider(data, size);
    QList<VocabularyStore::Entry> entries;
    const int count = provider.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < count; ++i) {
        VocabularyStore::Entry entry;
        entry.id = QUuid(static_cast<uint>(i + 1), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        entry.misheard = fuzz::consumeText(provider, 24);
        entry.correct = fuzz::consumeText(provider, 24);
        entry.addedAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
        entries.append(entry);
    }
    const QString text = fuzz::consumeText(provider, 400);
    const QString other = fuzz::remainingText(provider);

    QFile file(path);
    require(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "the vocabulary file can be written");
    file.write(VocabularyStore::encode(entries));
    file.close();
    const auto store = std::make_unique<VocabularyStore>(path, clock, VocabularyStore::EventSink {});
    require(store->entries() == entries, "the store holds the entries written");

    const QString expected = reference(entries, text);
    const QString expectedOther = reference(entries, other);
    require(store->applyCorrections(text) == expected, "corrections with no kept patterns are the reference's",
        quoted(text) + QStringLiteral(" -> ") + quoted(expected));
    require(store->applyCorrections(text) == expected, "corrections with the patterns kept are the same", quoted(text));
    require(
        store->applyCorrections(other) == expectedOther, "corrections of other text with kept patterns", quoted(other));
    require(store->applyCorrections(text) == expected, "and of the first text again", quoted(text));
    return 0;
}
