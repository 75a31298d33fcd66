#pragma once

#include "Quorvane/history/TranscriptHistory.h"

#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace quorvane {

/// Finds the saved dictations whose text contains a search, by the History pane's rule
/// (`containsText`), without running that rule over every text. Each text is kept as a sketch of
/// one byte per UTF-16 unit of its case-folded form, with a brief signature of the bytes and byte
/// pairs in it: the signatures rule out most texts, a byte scan of the others finds the places
/// where the search can occur, and those are compared as the rule compares (where the search is
/// ASCII, the sketch is exact and decides alone), so the answer is always the rule's. Memory only:
/// derived from the history's texts and brought in line with them before every search. Used on one
/// thread (the main thread), apart from the first indexing of a long history, which runs on a
/// worker thread of its own.
class HistorySearchIndex
{
public:
    /// A history with at least this many UTF-16 units of text is first indexed on a worker thread.
    static constexpr qsizetype defaultBackgroundIndexingFrom = 2'000'000;

    explicit HistorySearchIndex(qsizetype backgroundIndexingFrom = defaultBackgroundIndexingFrom);
    ~HistorySearchIndex();
    HistorySearchIndex(const HistorySearchIndex &) = delete;
    HistorySearchIndex &operator=(const HistorySearchIndex &) = delete;

    /// The pane's rule: `text` contains `query` case-insensitively, either as both stand or in
    /// their composed normal forms, so that a letter typed with a combining accent finds the
    /// precomposed letter and the other way round. `query` is the trimmed search.
    [[nodiscard]] static bool containsText(const QString &text, const QString &query);

    /// Starts indexing `items` ahead of the first search: on a worker thread when their text is
    /// long (see the constructor), else not at all (the first `update` does it).
    void prepare(const QList<TranscriptHistory::Item> &items);
    /// Brings the index in line with `items`; texts already indexed keep their sketch. Waits for
    /// an indexing started by `prepare`.
    void update(const QList<TranscriptHistory::Item> &items);
    /// `update`, when the index exists and is not being built: keeps it from holding texts the
    /// history no longer has. Never waits.
    void follow(const QList<TranscriptHistory::Item> &items);
    /// The positions, in the list of the last `update`, of the items whose text contains `query`
    /// (trimmed, not empty), ascending.
    [[nodiscard]] QList<qsizetype> find(const QString &query) const;

    /// Bytes held for sketches (live and not yet reclaimed).
    [[nodiscard]] qsizetype sketchBytes() const;

private:
    struct Entry;
    class Storage;

    void waitForWorker();

    qsizetype m_backgroundIndexingFrom;
    std::unique_ptr<Storage> m_storage;
    // A first indexing on the worker thread: its result is taken over once the thread has ended.
    std::thread m_worker;
    std::unique_ptr<Storage> m_built;
    std::atomic<bool> m_cancelled = false;
    // Whether a search waits for the worker, which then runs at the ordinary priority.
    std::mutex m_priorityMutex;
    bool m_urgent = false;
};

} // namespace quorvane
