#pragma once

#include "Quorvane/history/TranscriptHistory.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace quorvane {

/// Finds the saved dictations whose text contains a search, by the History pane's rule
/// (`containsText`), without running that rule over every text. Each text is kept as a sketch of
/// one byte per UTF-16 unit of its case-folded form, with a brief signature of the bytes and byte
/// pairs in it: the signatures rule out most texts, a byte scan of the others finds the places
/// where the search can occur, and those are compared as the rule compares (where the search is
/// ASCII, the sketch is exact and decides alone), so the answer is always the rule's.
///
/// A long history is indexed on a worker thread; until it is done, a search takes what is indexed
/// and scans the other texts directly, so it never waits for the worker. The answers of the
/// searches typed one after the other are kept (with where each text holds the search): a search
/// that extends the last one looks only at what that one found, from where it found it, and a
/// backspace finds its answer ready; a new dictation or a deletion moves the last answer along, any
/// other change of the list forgets them. Memory only: derived from the history's texts, and kept
/// in line with the list by its caller (`update` after any change, `prepended` after a new
/// dictation) before every search. It holds the texts, not the list: changing the history's list
/// in place copies nothing. Used on one thread (the main thread), apart from its own worker.
class HistorySearchIndex
{
public:
    /// A history with at least this many UTF-16 units of text is indexed on a worker thread.
    static constexpr qsizetype defaultBackgroundIndexingFrom = 2'000'000;

    /// Called on the worker thread before each batch of texts it indexes, with how many it has
    /// indexed so far (tests hold it there).
    using WorkerPace = std::function<void(qsizetype indexed)>;

    explicit HistorySearchIndex(
        qsizetype backgroundIndexingFrom = defaultBackgroundIndexingFrom, WorkerPace workerPace = {});
    ~HistorySearchIndex();
    HistorySearchIndex(const HistorySearchIndex &) = delete;
    HistorySearchIndex &operator=(const HistorySearchIndex &) = delete;

    /// The pane's rule: `text` contains `query` case-insensitively, either as both stand or in
    /// their composed normal forms, so that a letter typed with a combining accent finds the
    /// precomposed letter and the other way round. `query` is the trimmed search.
    [[nodiscard]] static bool containsText(const QString &text, const QString &query);

    /// Starts indexing `items` ahead of the first search, on the worker thread, when their text is
    /// long (see the constructor); else does nothing (the first `update` indexes them).
    void prepare(const TranscriptHistory::ItemList &items);
    /// Brings the index in line with `items`: texts already indexed keep their sketch. A long
    /// history not yet indexed goes to the worker thread. Never waits for the worker.
    void update(const TranscriptHistory::ItemList &items);
    /// `update`, once an index exists or is being built: keeps it from holding texts the history
    /// no longer has. A history that was never searched is not indexed.
    void follow(const TranscriptHistory::ItemList &items);
    /// `update` where `items` is the list of the last update with one item put at its front: looks
    /// at no other text.
    void prepended(const TranscriptHistory::ItemList &items);
    /// Whether an index exists or is being built (and follows the list given to `update`).
    [[nodiscard]] bool isFollowing() const { return m_storage || m_build; }
    /// Lets go of the index and every kept answer (the next `update` or `prepare` starts again).
    void release();
    /// The positions, in the list of the last `update`, of the items whose text contains `query`
    /// (trimmed), ascending.
    [[nodiscard]] QList<qsizetype> find(const QString &query);

    /// Whether every text of the last `update` has its sketch (nothing is left to the worker).
    [[nodiscard]] bool isComplete() const;
    /// Bytes held for sketches (live and not yet reclaimed), once the worker is done.
    [[nodiscard]] qsizetype sketchBytes() const;

    /// Where the texts of a changed list stood in the list before (see the source).
    struct Alignment;

private:
    struct Entry;
    class Query;
    class Storage;
    struct Build;
    struct SharedScan;
    struct Warm;
    class ScanHelper;
    // One text that holds a search: its position, and where in the text the search was found (see
    // the source).
    struct Hit {
        qint32 position;
        qint32 start;
    };
    // A search's answer: its hits, a part of m_hits.
    struct Found {
        QString query;
        qsizetype begin = 0;
        qsizetype end = 0;
        bool narrows = false; // whether a longer search may look only at these
    };

    void setTexts(const TranscriptHistory::ItemList &items);
    /// Indexes `items` (whose texts m_texts holds) on the worker thread when they are long.
    [[nodiscard]] bool startBuild(const TranscriptHistory::ItemList &items);
    void stopWorker();
    /// Waits until no helper is on a scan any more: before anything that a scan reads changes.
    void quiesce();
    void adoptFinishedBuild();
    void adoptWarmMemory();
    /// Brings the index in line with `items`, whose texts stand as `change` says.
    void follow(const Alignment &change, const TranscriptHistory::ItemList &items);
    [[nodiscard]] bool holds(const Query &query, qsizetype position, qint32 from, qint32 &found) const;
    void prefetchItem(qsizetype position) const;
    void prefetchText(Hit hit) const;
    /// Searches every text, or only those of a shorter search's answer, from where it found them;
    /// the hits go to the end of m_hits.
    [[nodiscard]] Found search(const Query &query, const Found *within);
    /// The hits among the texts [begin, end): every position, or those of `candidates`.
    void scan(const Query &query, const Hit *candidates, qsizetype begin, qsizetype end, std::vector<Hit> &out) const;
    [[nodiscard]] QList<qsizetype> answer(qsizetype begin, qsizetype end);
    [[nodiscard]] std::size_t trailLimit() const;
    /// Brings the kept answers in line with a change of the list at `at`, where `removed` items
    /// gave way to `added` ones, or forgets them.
    void followInTrail(qsizetype at, qsizetype removed, qsizetype added);
    void forgetTrail();
    void forgetOldest();
    void keepNewestOnly();

    qsizetype m_backgroundIndexingFrom;
    WorkerPace m_workerPace;
    // The texts of the list of the last update (the list itself is the caller's); the positions
    // of every answer refer to it.
    QList<QString> m_texts;
    // The sketches of m_texts, once they are all made.
    std::unique_ptr<Storage> m_storage;
    // Meanwhile, what the worker makes, and for each position of m_texts the position of the same
    // text in the list it indexes (-1: not there); empty while the two lists are the same.
    std::shared_ptr<Build> m_build;
    std::thread m_worker;
    std::vector<qsizetype> m_toBuild;
    // Meanwhile, the threads that share the long scans, the memory made for the first search, and
    // the scan they share (its memory kept from one to the next).
    std::vector<std::unique_ptr<ScanHelper>> m_helpers;
    std::shared_ptr<Warm> m_warm;
    std::unique_ptr<SharedScan> m_shared;
    // The answers since the last change of the list, each search extending the one before, and
    // their hits, one answer after the other; memory kept from keystroke to keystroke.
    std::vector<Found> m_trail;
    std::vector<Hit> m_hits;
    QList<qsizetype> m_answer;
};

} // namespace quorvane
