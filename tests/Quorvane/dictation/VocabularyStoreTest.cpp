#include "Quorvane/dictation/VocabularyStore.h"

#include "platform/fake/FakeTime.h"
#include "tests/Quorvane/diagnostics/DiagnosticsFixture.h"
#include "tests/support/SmallFilesystem.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

using namespace quorvane;
using namespace std::chrono_literals;
using Entry = VocabularyStore::Entry;

namespace {

struct Event {
    QString name;
    QVariantMap properties;
};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Runs over a diagnostic buffer of its own, so the store's log entries can be read back.
class VocabularyStoreTest : public test::DiagnosticsTest
{
protected:
    // (level, message) of the entries logged under "vocabulary".
    QList<std::pair<QString, QString>> vocabularyLog() const
    {
        QList<std::pair<QString, QString>> lines;
        for (const auto &entry : buffer->snapshot()) {
            if (entry.category == QStringLiteral("vocabulary"))
                lines.append({ entry.level, entry.msg });
        }
        return lines;
    }

    // The file sits two folders down so that writes must create the folders first.
    QString vocabularyFile() const { return filePath(QStringLiteral("support/Quorvane/vocabulary.json")); }

    std::unique_ptr<VocabularyStore> makeStore()
    {
        return std::make_unique<VocabularyStore>(
            vocabularyFile(), m_time, [this](const QString &name, const QVariantMap &p) {
                m_events.push_back({ name, p });
            });
    }

    // A store over a new file (the file of an earlier store in the same test is discarded).
    std::unique_ptr<VocabularyStore> freshStore()
    {
        QFile::remove(vocabularyFile());
        return makeStore();
    }

    // A fresh store holding `terms` (misheard, correct) in this list order, newest first.
    std::unique_ptr<VocabularyStore> storeWith(const std::vector<std::pair<QString, QString>> &terms)
    {
        auto store = freshStore();
        for (auto it = terms.rbegin(); it != terms.rend(); ++it)
            store->add(it->first, it->second);
        m_events.clear();
        return store;
    }

    platform::FakeTime m_time { platform::TimePoint {
        std::chrono::milliseconds { 1'714'566'896'789 } } }; // 2024-05-01T12:34:56.789Z
    std::vector<Event> m_events;
};

TEST_F(VocabularyStoreTest, CorrectionsReplaceWholeWordsInAnyCase)
{
    struct Case {
        const char *name;
        std::vector<std::pair<QString, QString>> terms; // list order, newest first
        QString input;
        QString expected;
    } cases[] = {
        { "case and apostrophe, not inside a word", { { "acme", "Acme" } }, "ACME and acme's acmeLabs",
            "Acme and Acme's acmeLabs" },
        { "underscore is a word character", { { "foo", "bar" } }, "foo_bar foo", "foo_bar bar" },
        { "non-word edge needs a word character beside it", { { "Dr.", "Doctor" } }, "Dr. Who, Dr.Who",
            "Dr. Who, DoctorWho" },
        { "dot is literal", { { "node.js", "Node.js" } }, "node.js nodexjs", "Node.js nodexjs" },
        { "metacharacters are literal", { { "a+(b)*", "X" } }, "a+(b)*c aab", "Xc aab" },
        { "backslash in the misheard form is literal", { { "a\\b.c", "Y" } }, "a\\b.c a\\bxc abc", "Y a\\bxc abc" },
        { "non-ASCII letters case-fold", { { "zurich", "Zürich" } }, "ZURICH zurich", "Zürich Zürich" },
        { "non-ASCII letters are word characters", { { "ber", "X" } }, "über ber", "über X" },
        { "$0 inserts the match", { { "k8s", "Kubernetes ($0)" } }, "K8S", "Kubernetes (K8S)" },
        { "backslash escapes the next character", { { "price", "\\$0.99" }, { "temp", "C:\\Temp" } }, "price temp",
            "$0.99 C:Temp" },
        { "$ without a digit is literal", { { "usd", "$ US" } }, "usd", "$ US" },
        { "missing group gives nothing", { { "x1", "a$1b" } }, "x1", "ab" },
        { "trailing backslash is dropped", { { "foo", "bar\\" } }, "foo", "bar" },
        { "later entries see earlier output", { { "alpha", "beta" }, { "beta", "gamma" } }, "alpha", "gamma" },
        { "earlier entries do not see later output", { { "beta", "gamma" }, { "alpha", "beta" } }, "alpha", "beta" },
        { "entries without a misheard form change nothing", { { "", "Acme" } }, "acme", "acme" },
        { "a form that cannot be compiled is skipped", { { QString(QChar(0xD800)) + "x", "Y" }, { "foo", "bar" } },
            "foo", "bar" },
        { "no entries", {}, "Keep this text.", "Keep this text." },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto store = storeWith(c.terms);
        EXPECT_EQ(store->applyCorrections(c.input), c.expected);
    }
}

TEST_F(VocabularyStoreTest, CorrectionsFollowEveryChangeOfTheList)
{
    auto store = storeWith({ { "ackme", "Acme" } });
    EXPECT_EQ(store->applyCorrections(QStringLiteral("ackme akme")), QStringLiteral("Acme akme"));
    store->add(QStringLiteral("akme"), QStringLiteral("ACME")); // updates the entry's misheard form
    EXPECT_EQ(store->applyCorrections(QStringLiteral("ackme akme")), QStringLiteral("ackme Acme"));
    store->remove(store->entries()[0]);
    EXPECT_EQ(store->applyCorrections(QStringLiteral("ackme akme")), QStringLiteral("ackme akme"));
}

// A list whose misheard forms are too long in all for the fast scan is corrected rule by rule, and
// the log says so once, not again each time the list changes and its corrections are built anew.
TEST_F(VocabularyStoreTest, AListTooLongToScanSaysSoOncePerStore)
{
    const QString tooLong = QStringLiteral(
        "applyCorrections: the misheard forms are too long in all for the fast scan; corrections run rule by rule");
    // Few forms, but long ones (4 million characters in all): the scan is refused at once, and
    // running them one by one is quick.
    QList<Entry> many;
    for (int i = 0; i < 20; ++i) {
        many.append(Entry { QUuid::createUuid(), QString::number(i % 10) + QString(200'000, QChar(u'a' + i)),
            QStringLiteral("Term%1").arg(i), QDateTime::fromSecsSinceEpoch(1'714'566'896 - i, Qt::UTC) });
    }
    writeFile(vocabularyFile(), VocabularyStore::encode(many));
    {
        auto store = makeStore();
        EXPECT_TRUE(vocabularyLog().isEmpty()) << "said before anything was corrected";
        (void)store->applyCorrections(QStringLiteral("a"));
        store->add(QStringLiteral("b"), QStringLiteral("B"));
        EXPECT_EQ(store->applyCorrections(QStringLiteral("b a")), QStringLiteral("B a"));
        store->flush();
        EXPECT_EQ(vocabularyLog(), (QList<std::pair<QString, QString>> { { QStringLiteral("info"), tooLong } }));
    }
    auto next = makeStore();
    (void)next->applyCorrections(QStringLiteral("a"));
    EXPECT_EQ(vocabularyLog().size(), 2);
}

TEST_F(VocabularyStoreTest, PromptListsTheNewestThirtyCorrectSpellings)
{
    EXPECT_EQ(makeStore()->buildPrompt(), QString());
    EXPECT_EQ(storeWith({ { "acme labs", "Acme Labs" }, { "", "Kubernetes" } })->buildPrompt(),
        QStringLiteral("Vocabulary: Acme Labs, Kubernetes."));

    auto store = freshStore();
    for (int i = 1; i <= 31; ++i)
        store->add(QString(), QStringLiteral("T%1").arg(i));
    QStringList expected;
    for (int i = 31; i >= 2; --i)
        expected << QStringLiteral("T%1").arg(i);
    EXPECT_EQ(
        store->buildPrompt(), QStringLiteral("Vocabulary: ") + expected.join(QStringLiteral(", ")) + QLatin1Char('.'));
}

TEST_F(VocabularyStoreTest, AddTrimsInsertsAtFrontAndUpdatesInPlace)
{
    auto store = makeStore();
    QSignalSpy changed(store.get(), &VocabularyStore::entriesChanged);

    store->add(QStringLiteral("  ackme \n"), QStringLiteral("  Acme Labs\t"));
    store->add(QString(), QStringLiteral("Kubernetes"));
    ASSERT_EQ(store->entries().size(), 2);
    EXPECT_EQ(store->entries()[0].correct, QStringLiteral("Kubernetes"));
    const Entry acme = store->entries()[1];
    EXPECT_EQ(acme.correct, QStringLiteral("Acme Labs"));
    EXPECT_EQ(acme.misheard, QStringLiteral("ackme"));

    m_time.advance(5s);
    store->add(QString(), QStringLiteral("acme labs")); // updates, even to an empty misheard form
    ASSERT_EQ(store->entries().size(), 2);
    const Entry updated = store->entries()[1];
    EXPECT_EQ(updated.id, acme.id);
    EXPECT_EQ(updated.correct, QStringLiteral("Acme Labs"));
    EXPECT_EQ(updated.misheard, QString());
    EXPECT_EQ(updated.addedAt, acme.addedAt.addSecs(5));

    ASSERT_EQ(m_events.size(), 3u);
    for (std::size_t i = 0; i < m_events.size(); ++i) {
        EXPECT_EQ(m_events[i].name, QStringLiteral("vocabulary_added"));
        EXPECT_EQ(m_events[i].properties.value(QStringLiteral("total_entries")).toInt(), i == 0 ? 1 : 2);
    }
    EXPECT_EQ(changed.size(), 3);
}

TEST_F(VocabularyStoreTest, BlankCorrectSpellingChangesNothing)
{
    auto store = makeStore();
    store->add(QStringLiteral("something"), QStringLiteral(" \n\t "));
    store->flush();
    EXPECT_TRUE(store->entries().isEmpty());
    EXPECT_TRUE(m_events.empty());
    EXPECT_FALSE(QFile::exists(vocabularyFile()));
}

TEST_F(VocabularyStoreTest, RemoveDropsTheEntryAndAlwaysRecordsAndWrites)
{
    auto store = storeWith({ { "a", "Alpha" }, { "b", "Beta" }, { "c", "Gamma" } });
    const Entry beta = store->entries()[1];
    store->remove(beta);
    ASSERT_EQ(store->entries().size(), 2);
    EXPECT_EQ(store->entries()[0].correct, QStringLiteral("Alpha"));
    EXPECT_EQ(store->entries()[1].correct, QStringLiteral("Gamma"));

    store->flush();
    QFile::remove(vocabularyFile());
    store->remove(beta); // no longer there: still recorded and written
    store->flush();
    EXPECT_TRUE(QFile::exists(vocabularyFile()));
    ASSERT_EQ(m_events.size(), 2u);
    EXPECT_EQ(m_events[1].name, QStringLiteral("vocabulary_removed"));
    EXPECT_EQ(m_events[1].properties.value(QStringLiteral("total_entries")).toInt(), 2);
}

// A caller may hand back an element of entries() itself. The removal copies the list still
// shared with the write queued last; when that write lets go of its copy meanwhile, the element's
// storage is freed under the caller. Each removal here follows the landing of the previous write,
// when the writer is about to let go.
TEST_F(VocabularyStoreTest, RemovingAnElementOfTheListItselfIsSafeWhileWritesRun)
{
    QList<Entry> many;
    for (int i = 0; i < 1000; ++i) {
        many.append(Entry { QUuid::createUuid(), QStringLiteral("m%1").arg(i), QStringLiteral("Term %1").arg(i),
            QDateTime::fromSecsSinceEpoch(1'714'566'896 - i, Qt::UTC) });
    }
    writeFile(vocabularyFile(), VocabularyStore::encode(many));
    auto store = makeStore();
    ASSERT_EQ(store->entries().size(), 1000);
    for (int i = 0; i < 100; ++i) {
        const qint64 before = QFileInfo(vocabularyFile()).size();
        store->remove(store->entries()[i % 2 == 0 ? 0 : store->entries().size() - 1]);
        QDeadlineTimer deadline(10'000);
        while (QFileInfo(vocabularyFile()).size() == before && !deadline.hasExpired())
            ;
    }
    store->flush();
    EXPECT_EQ(store->entries(), many.mid(50, 900));
    EXPECT_EQ(VocabularyStore::decode(readFile(vocabularyFile())), store->entries());
}

TEST_F(VocabularyStoreTest, FileRoundTripKeepsOrderAndWholeSeconds)
{
    auto store = storeWith({ { "ackme", "Acme Labs" }, { "", "Kubernetes" } });
    store->flush();

    const QByteArray bytes = readFile(vocabularyFile());
    const QString id = store->entries()[0].id.toString(QUuid::WithoutBraces).toUpper();
    const QByteArray first = "  {\n    \"addedAt\" : \"2024-05-01T12:34:56Z\",\n    \"correct\" : \"Acme Labs\",\n"
                             "    \"id\" : \""
        + id.toUtf8() + "\",\n    \"misheard\" : \"ackme\"\n  }";
    EXPECT_TRUE(bytes.startsWith("[\n" + first + ",\n")) << bytes.toStdString();

    auto reloaded = makeStore();
    ASSERT_EQ(reloaded->entries().size(), 2);
    for (int i = 0; i < 2; ++i) {
        Entry expected = store->entries()[i];
        expected.addedAt = expected.addedAt.addMSecs(-789); // the fraction does not survive the file
        EXPECT_EQ(reloaded->entries()[i], expected);
    }
}

// An unreadable file starts the store empty, but the user's file is never lost: it is kept
// untouched until the first write, which first copies it aside.
TEST_F(VocabularyStoreTest, UnreadableFileIsKeptAsideBeforeTheFirstWrite)
{
    const QByteArray good
        = R"([{"addedAt":"2024-05-01T12:34:56Z","correct":"Acme","id":"5E0C1A2B-0000-4000-8000-00000000ABCD","misheard":"ackme"}])";
    EXPECT_EQ(VocabularyStore::decode(good).value_or(QList<Entry> {}).size(), 1);

    struct Case {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        { "fractional seconds", QByteArray(good).replace("56Z", "56.5Z") },
        { "date without a zone", QByteArray(good).replace("56Z", "56") },
        { "missing misheard", QByteArray(good).replace(R"(,"misheard":"ackme")", "") },
        { "null misheard", QByteArray(good).replace(R"("ackme")", "null") },
        { "id not a UUID", QByteArray(good).replace("5E0C1A2B-", "5E0C1A2B") },
        { "not an array", R"({"entries":[]})" },
        { "not JSON", "[{" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir dir(QFileInfo(vocabularyFile()).absolutePath());
        dir.removeRecursively();
        writeFile(vocabularyFile(), c.bytes);

        makeBuffer();
        auto store = makeStore();
        EXPECT_TRUE(store->entries().isEmpty());
        store->flush();
        EXPECT_EQ(readFile(vocabularyFile()), c.bytes); // loading leaves it alone
        const auto logged = vocabularyLog();
        ASSERT_FALSE(logged.isEmpty());
        EXPECT_EQ(
            logged.front(), std::make_pair(QStringLiteral("warn"), QStringLiteral("load error — starting fresh")));

        store->add(QString(), QStringLiteral("Fresh"));
        store->add(QString(), QStringLiteral("Fresher"));
        store->flush();
        EXPECT_EQ(readFile(vocabularyFile() + QStringLiteral(".unreadable")), c.bytes);
        const auto saved = VocabularyStore::decode(readFile(vocabularyFile()));
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(saved->size(), 2);
        EXPECT_EQ(dir.entryList(QDir::Files).size(), 2); // one copy, however many writes follow
    }
}

TEST_F(VocabularyStoreTest, AnEarlierKeptCopyIsNeverOverwritten)
{
    writeFile(vocabularyFile(), "first bad");
    makeStore()->add(QString(), QStringLiteral("One"));
    writeFile(vocabularyFile(), "second bad");
    makeStore()->add(QString(), QStringLiteral("Two"));

    EXPECT_EQ(readFile(vocabularyFile() + QStringLiteral(".unreadable")), "first bad");
    EXPECT_EQ(readFile(vocabularyFile() + QStringLiteral(".unreadable-2")), "second bad");
}

// Without a kept copy the unreadable file would be gone for good: the write is skipped. (A disk
// with room for a short vocabulary but not for a copy of the long unreadable file makes the copy
// fail while the save itself would still work.)
TEST_F(VocabularyStoreTest, UnreadableFileIsNotReplacedWhenNoCopyCanBeKept)
{
    using test::SmallFilesystem;
    QUORVANE_SKIP_WITHOUT_SMALL_FILESYSTEMS();
    SmallFilesystem disk(QFileInfo(vocabularyFile()).absolutePath(), 256 * 1024);
    ASSERT_TRUE(disk.isMounted());
    const QByteArray unreadable = QByteArray("unreadable ").repeated(4000);
    writeFile(vocabularyFile(), unreadable);
    ASSERT_TRUE(disk.fill(16 * 1024));
    auto store = makeStore();
    store->add(QString(), QStringLiteral("Acme"));
    store->flush();
    EXPECT_EQ(readFile(vocabularyFile()), unreadable);
    EXPECT_EQ(vocabularyLog().last(),
        std::make_pair(
            QStringLiteral("error"), QStringLiteral("persist failed — custom words may be lost on relaunch")));

    // The same store saves normally once there is nothing left to keep.
    QFile::remove(vocabularyFile());
    store->add(QString(), QStringLiteral("Beta"));
    store->flush();
    EXPECT_EQ(VocabularyStore::decode(readFile(vocabularyFile())).value_or(QList<Entry> {}).size(), 2);
}

// The user's own words are theirs alone: the file and every kept copy are owner-only, also when
// an earlier version left the file readable by others.
TEST_F(VocabularyStoreTest, FileAndKeptCopiesAreOwnerOnly)
{
    writeFile(vocabularyFile(), "unreadable");
    ASSERT_TRUE(QFile::setPermissions(vocabularyFile(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    makeStore()->add(QString(), QStringLiteral("Acme"));
    const auto ownerOnly
        = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;
    EXPECT_EQ(QFile::permissions(vocabularyFile()), ownerOnly);
    EXPECT_EQ(QFile::permissions(vocabularyFile() + QStringLiteral(".unreadable")), ownerOnly);
}

// A save cut short leaves its temporary file beside the real one; the next start removes it, and
// nothing else: a user's copies of the file stay, whatever their names.
TEST_F(VocabularyStoreTest, LoadingRemovesAStaleSaveTemporaryAndNoCopyOfTheUsers)
{
    const QString stale = vocabularyFile() + QStringLiteral(".quorvane-save-Xq3Zr9");
    const QStringList copies { vocabularyFile() + QStringLiteral(".backup"),
        vocabularyFile() + QStringLiteral(".Xq3Zr9") };
    for (const QString &path : copies + QStringList { stale }) {
        writeFile(path, "[{\"half\": ");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(
            file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    (void)makeStore();
    EXPECT_FALSE(QFile::exists(stale));
    for (const QString &copy : copies)
        EXPECT_TRUE(QFile::exists(copy)) << copy.toStdString();
}

// On a full disk a write fails whole: the file stays exactly as it was, the failure is logged as
// the store's persist error, and the change stays in the list; once there is room, the next change
// writes every entry, and a new store reads them all.
TEST_F(VocabularyStoreTest, OnAFullDiskTheFileStaysAsItWasAndTheNextWriteWithRoomHoldsEveryChange)
{
    using test::SmallFilesystem;
    QUORVANE_SKIP_WITHOUT_SMALL_FILESYSTEMS();
    SmallFilesystem disk(QFileInfo(vocabularyFile()).absolutePath(), 64 * 1024);
    ASSERT_TRUE(disk.isMounted());
    auto store = makeStore();
    store->add(QStringLiteral("acme labs"), QStringLiteral("Acme Labs"));
    store->add(QString(), QStringLiteral("Kubernetes"));
    store->flush();
    const QByteArray before = readFile(vocabularyFile());
    ASSERT_FALSE(before.isEmpty());
    const qsizetype logged = vocabularyLog().size();

    ASSERT_TRUE(disk.fill());
    store->add(QStringLiteral("kwor vain"), QStringLiteral("Quorvane"));
    store->flush();
    EXPECT_EQ(readFile(vocabularyFile()), before);
    EXPECT_EQ(vocabularyLog().mid(logged),
        (QList<std::pair<QString, QString>> {
            { QStringLiteral("error"), QStringLiteral("persist failed — custom words may be lost on relaunch") } }));
    EXPECT_EQ(store->entries().size(), 3);

    disk.makeRoom();
    store->add(QString(), QStringLiteral("Trelvo"));
    store->flush();
    ASSERT_EQ(store->entries().size(), 4);
    EXPECT_EQ(readFile(vocabularyFile()), VocabularyStore::encode(store->entries()));
    const auto onDisk = VocabularyStore::decode(readFile(vocabularyFile()));
    ASSERT_TRUE(onDisk.has_value());
    store.reset();
    EXPECT_EQ(makeStore()->entries(), *onDisk);
}

TEST_F(VocabularyStoreTest, PendingWritesFinishBeforeTheStoreIsGone)
{
    {
        auto store = makeStore();
        for (int i = 0; i < 50; ++i)
            store->add(QString(), QStringLiteral("Term %1").arg(i));
    }
    const auto saved = VocabularyStore::decode(readFile(vocabularyFile()));
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ(saved->size(), 50);
    EXPECT_EQ(saved->front().correct, QStringLiteral("Term 49"));
}

// A system log whose first error holds the thread that writes it until the test lets it go.
class HeldErrorLog final : public platform::SystemLog
{
public:
    [[nodiscard]] bool isEnabled(const QString &, const QString &, platform::SystemLogType) const override
    {
        return true;
    }
    void write(const QString &, const QString &, platform::SystemLogType type, const QString &) override
    {
        if (type != platform::SystemLogType::Error)
            return;
        std::unique_lock lock(m_mutex);
        if (m_held)
            return;
        m_held = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this]() { return m_released; });
    }
    bool waitUntilHeld()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [this]() { return m_held; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_released = false;
};

// Changes made while a write runs are written once, as the newest list: a burst of additions
// never queues a write for each of them.
TEST_F(VocabularyStoreTest, ChangesDuringAWriteAreWrittenOnceAsTheNewestList)
{
    // Every write fails (and logs) here: the first one's error holds the writer.
    writeFile(filePath(QStringLiteral("support")), "a file where the folder should be");
    HeldErrorLog held;
    auto heldBuffer
        = std::make_unique<DiagnosticLogBuffer>(DiagnosticLogBuffer::Dependencies { &defaults, &time, &held, nullptr });
    DiagnosticLogBuffer::setShared(heldBuffer.get());
    buffer = std::move(heldBuffer);
    auto store = makeStore();
    store->add(QString(), QStringLiteral("Term 0"));
    ASSERT_TRUE(held.waitUntilHeld());
    for (int i = 1; i <= 50; ++i)
        store->add(QString(), QStringLiteral("Term %1").arg(i));
    held.release();
    store->flush();
    EXPECT_EQ(vocabularyLog().size(), 2) << "the held write and one for all fifty changes";
}

TEST_F(VocabularyStoreTest, FailedWriteKeepsTheListInMemory)
{
    writeFile(filePath(QStringLiteral("support")), "a file where the folder should be");
    auto store = makeStore();
    store->add(QString(), QStringLiteral("Acme"));
    store->flush();
    EXPECT_EQ(store->entries().size(), 1);
    EXPECT_FALSE(QFile::exists(vocabularyFile()));
    const auto logged = vocabularyLog();
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged.front(),
        std::make_pair(
            QStringLiteral("error"), QStringLiteral("persist failed — custom words may be lost on relaunch")));
}

TEST_F(VocabularyStoreTest, MissingFileStartsEmptyWithoutComplaint)
{
    EXPECT_TRUE(makeStore()->entries().isEmpty());
    EXPECT_TRUE(vocabularyLog().isEmpty());
}

} // namespace
