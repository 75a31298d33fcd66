#pragma once

#include "Quorvane/dictation/DictationVocabulary.h"
#include "platform/SerialQueue.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace quorvane {

namespace platform {
class Clock;
}
class VocabularyCorrector;

/// The user's vocabulary: terms that dictation tends to get wrong, each with its correct spelling
/// and optionally the form the transcription produced instead. Feeds the transcription prompt and
/// corrects transcripts. Kept in memory (newest first, observable through `entriesChanged`) and in
/// "vocabulary.json" in the app-support folder. Lives on the main thread; file writes run on the
/// store's own serial queue, in the order of the changes.
class VocabularyStore : public QObject, public DictationVocabulary
{
    Q_OBJECT
public:
    struct Entry {
        QUuid id;
        QString misheard; // may be empty
        QString correct;
        QDateTime addedAt; // UTC; when added or last updated

        bool operator==(const Entry &) const = default;
    };

    /// Records an analytics event (event name, properties).
    using EventSink = std::function<void(const QString &, const QVariantMap &)>;

    /// The application's store: the file at `storageURL()`, the app's clock and the product analytics.
    explicit VocabularyStore(QObject *parent = nullptr);
    /// A store over `fileURL`, for tests and tools. `clock` must outlive the store.
    VocabularyStore(QString fileURL, const platform::Clock &clock, EventSink track, QObject *parent = nullptr);
    ~VocabularyStore() override;

    [[nodiscard]] const QList<Entry> &entries() const { return m_entries; }
    [[nodiscard]] const QString &fileURL() const { return m_fileURL; }

    /// "Vocabulary: " + the correct spellings of the first 30 entries joined with ", " + "."; empty
    /// when there are no entries.
    [[nodiscard]] QString buildPrompt() const override;
    /// Replaces every misheard form in `text` (whole words, any case) by its correct spelling, entry
    /// by entry in list order, so a later entry sees what an earlier one wrote. The correct spelling
    /// is a replacement template: "$0" stands for the matched text and a backslash escapes.
    [[nodiscard]] QString applyCorrections(const QString &text) const override;

    /// Adds a term, or updates the entry whose correct spelling matches case-insensitively. A blank
    /// correct spelling does nothing.
    void add(const QString &misheard, const QString &correct);
    /// Removes every entry with `entry`'s id.
    void remove(const Entry &entry);

    /// Waits until every write queued so far has reached the disk.
    void flush();
    /// Empties the vocabulary and removes "vocabulary.json" with the copies of unreadable files
    /// kept beside it, after every write queued before.
    void eraseAll();

    /// `<app-support folder>/Quorvane/vocabulary.json`.
    [[nodiscard]] static QString storageURL();

    /// The file's form: a pretty-printed JSON array with sorted keys, upper-case ids and ISO 8601
    /// dates in whole UTC seconds.
    [[nodiscard]] static QByteArray encode(const QList<Entry> &entries);
    /// Reads the file's form strictly: every entry needs all four keys with the right types, and a
    /// date with a fraction of a second or without a zone fails the whole document. Nothing is
    /// returned when it fails; `problem` says why.
    [[nodiscard]] static std::optional<QList<Entry>> decode(const QByteArray &bytes, QString *problem = nullptr);

Q_SIGNALS:
    void entriesChanged();

private:
    struct WriterState;

    void load();
    void persist();
    static void writeNewest(const QString &path, WriterState &writer);
    static void write(const QString &path, WriterState &writer, const QList<Entry> &snapshot);
    void entriesDidChange();

    QList<Entry> m_entries;
    QString m_fileURL;
    const platform::Clock &m_clock;
    EventSink m_track;
    // Built from the entries on first use after each change (main thread only).
    mutable std::unique_ptr<VocabularyCorrector> m_corrector;
    // Whether the log said that the list is too long for the fast scan.
    mutable bool m_saidTooLongToScan = false;
    // What the writes on m_queue share with the store.
    std::shared_ptr<WriterState> m_writer;
    // Declared last so it is destroyed first: pending writes finish while everything they use is alive.
    platform::SerialQueue m_queue { QStringLiteral("dev.trelvo.quorvane.vocab") };
};

} // namespace quorvane
