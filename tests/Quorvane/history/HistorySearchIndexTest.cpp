// The History pane's search index against the search rule itself: the same items for every query,
// on tricky Unicode, on random texts, and after every kind of change of the list.
#include "Quorvane/history/HistorySearchIndex.h"

#include "tests/Quorvane/history/HistoryTestSupport.h"
#include "tests/Quorvane/history/RandomTexts.h"
#include "tests/Quorvane/history/ReferenceSearch.h"
#include "tests/support/RunTask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

using quorvane::HistorySearchIndex;
using quorvane::TranscriptHistory;
using Item = TranscriptHistory::Item;
namespace reference = quorvane::test::reference;
using quorvane::test::RandomTexts;
using quorvane::test::waitUntil;

namespace {

QString u(const char16_t *text)
{
    return QString::fromUtf16(text);
}

QList<Item> itemsOf(const QStringList &texts)
{
    QList<Item> items;
    for (qsizetype i = 0; i < texts.size(); ++i)
        items.append(quorvane::test::makeItem(texts[i], double(-i)));
    return items;
}

// What the rule finds in `items`, as positions.
QList<qsizetype> expected(const QList<Item> &items, const QString &query)
{
    QList<qsizetype> found;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (reference::containsText(items[i].text, query))
            found.append(i);
    }
    return found;
}

// `count` items of random texts of up to `maxPieces` pieces, newest first.
QList<Item> randomItems(RandomTexts &random, int count, int maxPieces)
{
    QList<Item> items;
    for (int i = 0; i < count; ++i)
        items.append(quorvane::test::makeItem(random.text(maxPieces), -i));
    return items;
}

TEST(HistorySearchIndex, FindsWhatTheRuleFindsOnTrickyUnicode)
{
    struct Case {
        const char *name;
        QString text;
        QString query;
        bool found;
    };
    const Case cases[] = {
        { "any case", u(u"Remind me to call Sarah"), u(u"SARAH"), true },
        { "composed text, composed query in capitals", u(u"Caf\u00e9 au lait"), u(u"CAF\u00c9"), true },
        { "composed text, decomposed query", u(u"Caf\u00e9"), u(u"cafe\u0301"), true },
        { "decomposed text, composed query", u(u"cafe\u0301 noir"), u(u"CAF\u00c9"), true },
        { "decomposed text holds the bare letter", u(u"cafe\u0301"), u(u"cafe"), true },
        { "a composed letter is not its base letter", u(u"Caf\u00e9"), u(u"cafe"), false },
        { "sharp s is not ss", u(u"Stra\u00dfe"), u(u"STRASSE"), false },
        { "capital sharp s is sharp s", u(u"Stra\u00dfe"), u(u"STRA\u1e9eE"), true },
        { "dotted capital I", u(u"\u0130stanbul'a gidiyorum"), u(u"istanbul"), false },
        { "dotted capital I in both", u(u"\u0130stanbul'a"), u(u"\u0130STANBUL"), true },
        { "dotless i is not I", u(u"\u0131l\u0131k"), u(u"ILIK"), false },
        { "Kelvin sign is k", u(u"5 \u212a"), u(u"5 k"), true },
        { "long s is s", u(u"\u017fun"), u(u"SUN"), true },
        { "final and capital sigma are sigma", u(u"\u039b\u038c\u0393\u039f\u03a3"),
            u(u"\u03bb\u03cc\u03b3\u03bf\u03c2"), true },
        { "Chinese", u(u"\u4f1a\u8bae\u6539\u5230\u661f\u671f\u56db"), u(u"\u661f\u671f"), true },
        { "simplified is not traditional", u(u"\u4f1a\u8bae"), u(u"\u6703\u8b70"), false },
        { "Korean syllables from jamo", u(u"\u1100\u1161\u1102\u1161"), u(u"\uac00\ub098"), true },
        { "emoji with a skin tone", u(u"Done \U0001f44d\U0001f3fd thanks"), u(u"\U0001f44d"), true },
        { "emoji joined by a joiner", u(u"\U0001f469\u200d\U0001f4bb at work"), u(u"\U0001f4bb AT"), true },
        { "a flag's half", u(u"\U0001f1e9\U0001f1ea"), u(u"\U0001f1ea"), true },
        { "letters around an emoji", u(u"a\U0001f600b"), u(u"\U0001f600B"), true },
        { "supplementary letters fold", u(u"\U00010400\U00010401"), u(u"\U00010428\U00010429"), true },
        { "a lone low surrogate query", u(u"\U0001f600 x"), QString(QChar(0xde00)), true },
        { "a lone high surrogate query", u(u"x \U0001f600"), QString(QChar(0xd83d)) + u(u"x"), false },
        { "a lone surrogate in the text", u(u"a") + QChar(0xd800) + u(u"b"), u(u"B"), true },
        { "quotes and line breaks", u(u"He said \"go\"\nnow"), u(u"\"GO\"\nN"), true },
        { "longer than the text", u(u"short"), u(u"shorter"), false },
        { "at the very end", u(u"the end."), u(u"END."), true },
        { "the whole text", u(u"\u00e9"), u(u"\u00c9"), true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(reference::containsText(c.text, c.query), c.found) << "the rule itself";
        const QList<Item> items = itemsOf({ u(u"unrelated filler"), c.text });
        HistorySearchIndex index;
        index.update(items);
        EXPECT_EQ(index.find(c.query), expected(items, c.query));
        EXPECT_EQ(HistorySearchIndex::containsText(c.text, c.query), c.found) << "the rule as the index runs it";
    }
}

TEST(HistorySearchIndex, FindsWhatTheRuleFindsOnRandomTexts)
{
    RandomTexts random(20240501);
    int hits = 0;
    for (int round = 0; round < 300; ++round) {
        QStringList texts;
        for (int i = 0; i < 30; ++i)
            texts.append(random.text(30));
        const QList<Item> items = itemsOf(texts);
        HistorySearchIndex index;
        index.update(items);
        for (int q = 0; q < 10; ++q) {
            const QString query = random.queryFrom(texts[random.below(int(texts.size()))]);
            const QList<qsizetype> want = expected(items, query);
            hits += int(want.size());
            ASSERT_EQ(index.find(query), want) << "round " << round << " query " << query.toStdString();
        }
    }
    EXPECT_GT(hits, 10'000) << "the queries should mostly find something";
}

TEST(HistorySearchIndex, FollowsEveryChangeOfTheList)
{
    RandomTexts random(7);
    HistorySearchIndex index;
    QList<Item> items = randomItems(random, 40, 20);
    for (int step = 0; step < 400; ++step) {
        switch (items.isEmpty() ? 0 : random.below(7)) {
        case 0: // a new dictation
            items.prepend(quorvane::test::makeItem(random.text(20), step));
            break;
        case 1: // a deletion
            items.remove(random.below(int(items.size())));
            break;
        case 2: // a favourite: the same text
            items[random.below(int(items.size()))].favorite ^= true;
            break;
        case 3: // a record merged in date order
            items.insert(random.below(int(items.size()) + 1), quorvane::test::makeItem(random.text(20), step));
            break;
        case 4: // the same item with another text
            items[random.below(int(items.size()))].text = random.text(20);
            break;
        case 5: // a copy of a text that is already there
            items.prepend(items[random.below(int(items.size()))]);
            break;
        default: // everything in another order
            std::shuffle(items.begin(), items.end(), std::mt19937(std::uint32_t(step)));
        }
        index.update(items);
        const QString query
            = random.queryFrom(items.isEmpty() ? QString() : items[random.below(int(items.size()))].text);
        ASSERT_EQ(index.find(query), expected(items, query)) << "step " << step;
    }
    index.update({});
    EXPECT_TRUE(index.find(u(u"a")).isEmpty());
}

// Texts that leave the list leave their sketches behind until they outweigh the live ones: then
// the live sketches move, and must still be found where they went.
TEST(HistorySearchIndex, ReclaimsTheSketchesOfTextsThatLeft)
{
    HistorySearchIndex index;
    // One text stays from round to round while every other one is replaced.
    const QString kept = QStringLiteral("kept from the start \u00e9");
    QList<Item> items;
    for (int round = 0; round < 12; ++round) {
        items = { quorvane::test::makeItem(kept, 1) };
        for (int i = 0; i < 200; ++i) {
            const QString text = QStringLiteral("round %1 item %2 ").arg(round).arg(i).repeated(400).left(6000);
            items.append(quorvane::test::makeItem(text, -i));
        }
        index.update(items);
    }
    // Twelve rounds of 1.2 MB each: without reclaiming, more than 14 MB.
    EXPECT_LT(index.sketchBytes(), 3 * 200 * 6000 + 4 * 1024 * 1024);
    const QString query = QStringLiteral("ROUND 11 ITEM 199 ");
    EXPECT_EQ(index.find(query), expected(items, query));
    EXPECT_EQ(index.find(QStringLiteral("KEPT FROM THE START \u00c9")), QList<qsizetype> { 0 });
}

// An empty text has a sketch of no bytes; when the memory is compacted, its neighbours must keep
// their own sketches (reached in use by a synced record with an empty transcript, then deleting
// most of a long history).
TEST(HistorySearchIndex, EmptyTextsKeepTheirNeighboursSketchesAcrossCompaction)
{
    const QString zs = QString(300, QLatin1Char('z'));
    struct Case {
        const char *name;
        QStringList texts;
        QStringList queries;
    };
    const Case cases[] = {
        { "empty first", { u(u""), u(u"remind me about the needle"), zs }, { u(u"needle"), u(u"zz") } },
        { "empty first, overlapping texts", { u(u""), u(u"ab ba"), u(u"aba") }, { u(u"aba"), u(u"ab") } },
        { "empty between", { u(u"caf\u00e9 first"), u(u""), u(u"the needle \u00e9"), u(u""), zs },
            { u(u"needle"), u(u"CAF\u00c9"), u(u"\u00e9"), u(u"z") } },
        { "empty last", { u(u"the needle"), u(u"hay"), u(u"") }, { u(u"needle"), u(u"hay"), u(u"a") } },
        { "only empty", { u(u""), u(u"") }, { u(u"a") } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<Item> items = itemsOf(c.texts);
        HistorySearchIndex index;
        index.update(items);
        // A long text comes and goes: what it leaves behind outweighs the rest, which moves.
        QList<Item> withLong = items;
        withLong.append(quorvane::test::makeItem(QString(5'000'000, QLatin1Char('x')), -100));
        index.update(withLong);
        const qsizetype before = index.sketchBytes();
        index.update(items);
        EXPECT_LT(index.sketchBytes(), before) << "the memory was compacted";
        for (const QString &query : c.queries)
            EXPECT_EQ(index.find(query), expected(items, query)) << query.toStdString();
    }
}

TEST(HistorySearchIndex, AnEmptyQueryIsInEveryText)
{
    const QList<Item> items = itemsOf({ u(u"one"), u(u""), u(u"three") });
    HistorySearchIndex index;
    EXPECT_TRUE(index.find(QString()).isEmpty()) << "nothing indexed yet";
    index.update(items);
    EXPECT_EQ(index.find(QString()), expected(items, QString()));
    EXPECT_EQ(index.find(u(u"")), (QList<qsizetype> { 0, 1, 2 }));
}

// Lets the index's worker thread go only as far as the test says: it waits before each batch of
// texts until it may index that far (or is let go for good, or 10 s have passed).
class WorkerGate
{
public:
    HistorySearchIndex::WorkerPace pace()
    {
        return [this](qsizetype indexed) {
            std::unique_lock lock(m_mutex);
            m_policy = sched_getscheduler(0);
            m_nice = getpriority(PRIO_PROCESS, id_t(gettid()));
            m_indexed = indexed;
            m_changed.notify_all();
            m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_released || indexed < m_allowed; });
        };
    }
    /// Lets the worker index at least `count` texts and waits (at most 10 s) until it waits again,
    /// or has gone past them; how many it has indexed then.
    qsizetype allow(qsizetype count)
    {
        std::unique_lock lock(m_mutex);
        m_allowed = count;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_indexed >= count; });
        return m_indexed;
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    /// The scheduling policy the worker ran under, and its nice value.
    int policy() const
    {
        std::lock_guard lock(m_mutex);
        return m_policy;
    }
    int nice() const
    {
        std::lock_guard lock(m_mutex);
        return m_nice;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    qsizetype m_allowed = 0;
    qsizetype m_indexed = -1;
    bool m_released = false;
    int m_policy = -1;
    int m_nice = 0;
};

// An index on a worker thread held by a gate; the gate lets it go before the index goes away.
struct HeldIndex {
    HeldIndex()
        : index(0, gate.pace())
    { }
    ~HeldIndex() { gate.release(); }

    WorkerGate gate;
    HistorySearchIndex index;
};

// A search while the worker is still indexing takes its sketches for what it has indexed and scans
// the other texts as they stand, even as the list changes under it: the same answers as the rule,
// without waiting for the worker.
TEST(HistorySearchIndex, FindsWhatTheRuleFindsWhilePartlyIndexed)
{
    RandomTexts random(42);
    QList<Item> items = randomItems(random, 1200, 30);
    HeldIndex held;
    HistorySearchIndex &index = held.index;
    index.prepare(items);
    int step = 0;
    for (const qsizetype stop : { 0, 300, 600, 900 }) {
        const qsizetype indexed = held.gate.allow(stop);
        ASSERT_GE(indexed, stop);
        ASSERT_LT(indexed, items.size());
        for (int change = 0; change < 6; ++change, ++step) {
            switch (random.below(4)) {
            case 0: // a new dictation, told as such
                items.prepend(quorvane::test::makeItem(random.text(30), step));
                index.prepended(items);
                break;
            case 1: // a deletion
                items.remove(random.below(int(items.size())));
                index.update(items);
                break;
            case 2: // a record merged in date order
                items.insert(random.below(int(items.size()) + 1), quorvane::test::makeItem(random.text(30), step));
                index.update(items);
                break;
            default: // no change
                index.update(items);
                break;
            }
            EXPECT_FALSE(index.isComplete()) << "the worker is still held";
            for (int q = 0; q < 20; ++q) {
                const QString query = random.queryFrom(items[random.below(int(items.size()))].text);
                ASSERT_EQ(index.find(query), expected(items, query))
                    << "indexed " << indexed << ", step " << step << ", query " << query.toStdString();
            }
        }
    }
    // Indexing never waits at the lowest priority, for time nothing else wants, but runs below the
    // main thread, which meanwhile answers keystrokes by scanning.
    EXPECT_NE(held.gate.policy(), SCHED_IDLE);
    EXPECT_GT(held.gate.nice(), getpriority(PRIO_PROCESS, id_t(gettid())));
    held.gate.release();
    const QString query = random.queryFrom(items.first().text);
    for (int round = 0; round < 10'000 && !index.isComplete(); ++round)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(index.isComplete());
    index.update(items);
    EXPECT_EQ(index.find(query), expected(items, query));
}

// A long history while the worker indexes: the search shares its scan with a second thread.
TEST(HistorySearchIndex, ALongScanSharedWithASecondThreadFindsWhatTheRuleFinds)
{
    RandomTexts random(43);
    QList<Item> items = randomItems(random, 30'000, 12);
    HeldIndex held;
    HistorySearchIndex &index = held.index;
    index.prepare(items);
    for (const qsizetype stop : { 0, 12'000 }) {
        ASSERT_GE(held.gate.allow(stop), stop);
        items.prepend(quorvane::test::makeItem(random.text(12), stop));
        index.prepended(items);
        for (int q = 0; q < 8; ++q) {
            const QString query = random.queryFrom(items[random.below(int(items.size()))].text);
            ASSERT_EQ(index.find(query), expected(items, query)) << "query " << query.toStdString();
        }
    }
}

// Typing a search one unit at a time and taking it back: each search that extends the one before
// looks only at what that one found, a backspace gets a kept answer; all are the rule's answers,
// with accents typed as combining marks too, while the worker indexes and after the list changes.
TEST(HistorySearchIndex, TypingAndBackspacingFindWhatTheRuleFinds)
{
    RandomTexts random(5);
    QList<Item> items = randomItems(random, 700, 30);
    HeldIndex held;
    HistorySearchIndex &index = held.index;
    index.prepare(items);
    held.gate.allow(300);
    for (int word = 0; word < 120; ++word) {
        if (word == 60)
            held.gate.release();
        if (word % 10 == 9) {
            items.prepend(quorvane::test::makeItem(random.text(30), word));
            index.update(items);
        }
        QString typed = random.queryFrom(items[random.below(int(items.size()))].text);
        if (word % 3 == 0)
            typed = typed.normalized(QString::NormalizationForm_D);
        QString query;
        const auto check = [&]() {
            ASSERT_EQ(index.find(query), expected(items, query))
                << "word " << word << ", query " << query.toUtf8().toHex(' ').toStdString();
        };
        for (const QChar c : typed) {
            query += c;
            check();
        }
        while (query.size() > 1) {
            query.chop(1 + random.below(2));
            if (query.isEmpty())
                break;
            check();
            if (random.below(3) == 0) {
                query += typed.mid(query.size(), 1);
                check();
            }
        }
    }
}

// The answers kept for the last search follow a new dictation and a deletion (the positions after
// them move, a new text is searched); any other change starts afresh. Whether indexed in full or
// in part, the answers stay the rule's.
TEST(HistorySearchIndex, KeptAnswersFollowEveryChangeOfTheList)
{
    RandomTexts random(77);
    for (const bool partly : { false, true }) {
        SCOPED_TRACE(partly ? "partly indexed" : "indexed");
        QList<Item> items = randomItems(random, 600, 20);
        HeldIndex held;
        HistorySearchIndex &index = held.index;
        index.prepare(items);
        if (partly)
            held.gate.allow(300);
        else
            held.gate.release();
        for (int step = 0; step < 300; ++step) {
            QString query = random.queryFrom(items[random.below(int(items.size()))].text);
            for (qsizetype typed = 1; typed <= query.size(); ++typed)
                (void)index.find(query.left(typed));
            bool prepended = false;
            switch (random.below(6)) {
            case 0: // a new dictation, told as such
                items.prepend(quorvane::test::makeItem(random.text(20), step));
                prepended = true;
                break;
            case 1: // a record merged further down
                items.insert(random.below(int(items.size()) + 1), quorvane::test::makeItem(random.text(20), step));
                break;
            case 2: // a deletion
                items.remove(random.below(int(items.size())));
                break;
            case 3: // several, as a sync prunes them
                items.remove(random.below(int(items.size()) - 10), 1 + random.below(10));
                break;
            case 4: // a star: the same texts
                items[random.below(int(items.size()))].favorite ^= true;
                break;
            default: // a text replaced
                items[random.below(int(items.size()))].text = random.text(20);
            }
            if (prepended)
                index.prepended(items);
            else
                index.update(items);
            ASSERT_EQ(index.find(query), expected(items, query)) << "step " << step;
            const QString longer = query + random.text(1);
            ASSERT_EQ(index.find(longer), expected(items, longer)) << "step " << step;
            ASSERT_EQ(index.find(query), expected(items, query)) << "step " << step << ", back";
            if (items.size() < 300)
                items.append(quorvane::test::makeItem(random.text(20), -1000 - step));
        }
    }
}

// Let go of (the pane was closed), the index starts again from the list it is given next, in the
// middle of indexing as well as after.
TEST(HistorySearchIndex, ReleasedItStartsAgainFromTheNextList)
{
    RandomTexts random(12);
    QList<Item> items = randomItems(random, 800, 20);
    for (const bool whileIndexing : { true, false }) {
        SCOPED_TRACE(whileIndexing ? "while indexing" : "indexed");
        HeldIndex held;
        HistorySearchIndex &index = held.index;
        index.prepare(items);
        if (whileIndexing)
            held.gate.allow(200);
        else
            held.gate.release();
        const QString query = random.queryFrom(items[5].text);
        for (qsizetype typed = 1; typed <= query.size(); ++typed)
            (void)index.find(query.left(typed));
        // (The worker looks whether to stop between texts, once the gate lets it go on.)
        held.gate.release();
        index.release();
        EXPECT_FALSE(index.isFollowing());
        EXPECT_EQ(index.sketchBytes(), 0);
        items.prepend(quorvane::test::makeItem(random.text(20), 1));
        items.removeAt(300);
        index.update(items);
        for (qsizetype typed = 1; typed <= query.size(); ++typed)
            ASSERT_EQ(index.find(query.left(typed)), expected(items, query.left(typed))) << typed;
    }
}

// Lets the index's worker index one batch of texts at a time, as the test says, through counters
// alone, which order nothing the main thread does before a step against what the worker does
// after it. In use nothing orders a search's reads against what the worker writes next; a lock
// shared with the test (as `WorkerGate` takes) would, and a search that read memory the worker
// then writes would go unseen by the race detector.
class UnorderedGate
{
public:
    HistorySearchIndex::WorkerPace pace()
    {
        return [this](qsizetype) {
            m_arrived.fetch_add(1, std::memory_order_release);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (m_passed >= m_allowed.load(std::memory_order_relaxed) && !m_open.load(std::memory_order_relaxed)
                && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            ++m_passed;
        };
    }
    /// Lets the worker index one batch more and waits until it waits before the next one, or is
    /// done.
    [[nodiscard]] bool step(const HistorySearchIndex &index)
    {
        // The worker waits before each batch, and passes the n-th wait once n batches are allowed.
        const int allowed = m_allowed.fetch_add(1, std::memory_order_relaxed) + 1;
        return waitUntil([&] { return m_arrived.load(std::memory_order_acquire) > allowed || index.isComplete(); });
    }
    /// Lets the worker go on by itself (before the index lets go of it, which waits for it).
    void open() { m_open.store(true, std::memory_order_relaxed); }
    /// Back to the start, for the next worker; only while none runs.
    void reset()
    {
        m_arrived.store(0, std::memory_order_relaxed);
        m_allowed.store(0, std::memory_order_relaxed);
        m_open.store(false, std::memory_order_relaxed);
        m_passed = 0;
    }

private:
    std::atomic<int> m_arrived = 0;
    std::atomic<int> m_allowed = 0;
    std::atomic<bool> m_open = false;
    int m_passed = 0; // the worker's own
};

// The pane open on a long history while its index is built: between the worker's batches the main
// thread stars, deletes, inserts, takes a new dictation, clears and restores the list, searches,
// and closes and opens the pane again. Every search reads only sketches the worker has finished
// (each text here ends with a search, so scans read to a text's end, the last indexed one's too),
// and finds what the rule finds. The race detector checks the first; a fixed amount of work.
TEST(HistorySearchIndex, SearchesWhileTheWorkerIndexesReadNothingItIsWriting)
{
    RandomTexts random(31);
    int tag = 0;
    // Each text ends with a tag of its own and "ok".
    const auto dictation = [&](double createdAt) {
        return quorvane::test::makeItem(random.text(6) + QStringLiteral(" note %1 ok").arg(tag++), createdAt);
    };
    QList<Item> items;
    // Enough for a search to share its scan with the helper threads.
    for (int i = 0; i < 20'500; ++i)
        items.append(dictation(-i));
    UnorderedGate gate;
    HistorySearchIndex index(0, gate.pace());
    const auto everyItem = [&items] {
        QList<qsizetype> all(items.size());
        std::iota(all.begin(), all.end(), qsizetype(0));
        return all;
    };
    constexpr qsizetype batch = 256; // the texts the worker indexes between two waits
    int step = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        gate.reset();
        const QList<Item> indexed = items;
        index.prepare(items); // the pane opens
        for (qsizetype done = batch; done <= 6 * batch; done += batch, ++step) {
            ASSERT_TRUE(gate.step(index));
            switch (step % 5) {
            case 0: // a star: the same texts
                items[random.below(int(items.size()))].favorite ^= true;
                index.update(items);
                break;
            case 1: // a deletion
                items.remove(random.below(int(items.size())));
                index.update(items);
                break;
            case 2: // a record merged in date order
                items.insert(random.below(int(items.size())), dictation(step));
                index.update(items);
                break;
            case 3: // a new dictation
                items.prepend(dictation(step));
                index.prepended(items);
                break;
            default: { // "Clear all", then a fetch brings the records back
                const QList<Item> kept = std::exchange(items, {});
                index.update(items);
                EXPECT_TRUE(index.find(u(u"ok")).isEmpty());
                items = kept;
                index.update(items);
            }
            }
            const QString query = random.queryFrom(items[random.below(int(items.size()))].text);
            const QList<qsizetype> want = expected(items, query);
            ASSERT_EQ(index.find(query), want) << "step " << step << ", " << query.toStdString();
            // A new search (it does not extend the one before), shared with the helpers.
            ASSERT_EQ(index.find(step % 2 ? u(u"ok") : u(u"OK")), everyItem()) << "step " << step;
            // Last, the tag of the last text indexed, then the rest of that text: the second search
            // looks at that text alone, to its end. Nothing in between orders that read before what
            // the worker writes next, and no long scan after it makes the race detector, whose
            // memory of past reads is short, forget it.
            const QString &last = indexed[done - 1].text;
            const QString whole = last.mid(last.indexOf(u"note "));
            QList<qsizetype> holding;
            for (qsizetype i = 0; i < items.size(); ++i) {
                if (items[i].text == last)
                    holding.append(i);
            }
            ASSERT_EQ(index.find(whole.chopped(1)), holding) << "step " << step;
            ASSERT_EQ(index.find(whole), holding) << "step " << step;
        }
        gate.open();
        if (round < 2)
            index.release(); // the pane closes while the worker indexes
    }
    ASSERT_TRUE(waitUntil([&] { return index.isComplete(); }));
    index.update(items);
    EXPECT_EQ(index.find(u(u"ok")), everyItem());
}

TEST(HistorySearchIndex, ALongHistoryIsIndexedOnAWorkerThreadFirst)
{
    RandomTexts random(11);
    QStringList texts;
    for (int i = 0; i < 500; ++i)
        texts.append(random.text(40));
    const QList<Item> items = itemsOf(texts);
    {
        HistorySearchIndex index(0);
        index.prepare(items);
        // A change that lands while the worker runs is applied once it has finished.
        QList<Item> changed = items;
        changed.prepend(quorvane::test::makeItem(u(u"new \u00e9"), 1));
        index.update(changed);
        for (const QString &query : { u(u"a"), u(u"\u00c9"), u(u"e\u0301"), u(u"\U0001f600") })
            EXPECT_EQ(index.find(query), expected(changed, query)) << query.toStdString();
    }
    // Going away in the middle of indexing waits for nothing it does not have to.
    HistorySearchIndex index(0);
    index.prepare(items);
}

} // namespace
