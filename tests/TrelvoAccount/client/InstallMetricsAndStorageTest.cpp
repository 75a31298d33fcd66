/*
 * Tests install metrics over scripted storage. The install id is created as a lowercase UUID,
 * stored under Keys::installID, returned unchanged when present, and replaced when empty or not
 * valid UTF-8. It is cached per scope for the process only after a write succeeds, so concurrent
 * first calls agree on one id. A first-open marker is set once; InMemoryStorage basics and the
 * split between absent and failed reads are checked too.
 */
#include "StorageTestSupport.h"

#include "TrelvoAccount/client/StoredSession.h"
#include "TrelvoAccount/client/TrelvoInstallMetrics.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QUuid>

#include <thread>
#include <vector>

using namespace trelvo;
using trelvo::test::ScriptedStorage;

namespace {

// The pattern is static, so it is compiled once for all calls.
bool isLowerUuid(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return pattern.match(text).hasMatch();
}

// A random scope per test keeps ids cached for the process by other tests out of the result.
QString uniqueScope()
{
    return QUuid::createUuid().toString();
}

} // namespace

TEST(TrelvoInstallMetrics, CreatesStoresAndKeepsTheInstallId)
{
    auto storage = std::make_shared<ScriptedStorage>();
    const TrelvoInstallMetrics metrics(storage);
    const QString first = metrics.installID();
    EXPECT_TRUE(isLowerUuid(first)) << first.toStdString();
    EXPECT_EQ(storage->getData(TrelvoInstallMetrics::Keys::installID), first.toUtf8());
    EXPECT_EQ(metrics.installID(), first);
    // The second installID call neither regenerates the id nor writes again.
    EXPECT_EQ(storage->writes, 1);

    // An id the host stored first is returned unchanged.
    auto seeded = std::make_shared<ScriptedStorage>();
    seeded->setData("device-id", TrelvoInstallMetrics::Keys::installID);
    EXPECT_EQ(TrelvoInstallMetrics(seeded).installID(), QStringLiteral("device-id"));
}

TEST(TrelvoInstallMetrics, ReplacesEmptyOrInvalidStoredIds)
{
    // Both an empty value and bytes that are not valid UTF-8 are replaced by a new UUID, which is
    // then stored.
    for (const QByteArray &stored : { QByteArray(""), QByteArray("\xff\xfe") }) {
        auto storage = std::make_shared<ScriptedStorage>();
        storage->setData(stored, TrelvoInstallMetrics::Keys::installID);
        const QString id = TrelvoInstallMetrics(storage).installID();
        EXPECT_TRUE(isLowerUuid(id));
        EXPECT_EQ(storage->getData(TrelvoInstallMetrics::Keys::installID), id.toUtf8());
    }
}

TEST(TrelvoInstallMetrics, FailedWritesStayNonFatalAndAreNotCached)
{
    auto storage = std::make_shared<ScriptedStorage>();
    storage->failWrites = true;
    const QString scope = uniqueScope();
    // With writes failing nothing is cached, so each instance makes its own id.
    const QString a = TrelvoInstallMetrics(storage, scope).installID();
    const QString b = TrelvoInstallMetrics(storage, scope).installID();
    EXPECT_TRUE(isLowerUuid(a));
    EXPECT_NE(a, b);

    // Once a write succeeds the id holds for the process, even if the store later fails reads.
    storage->failWrites = false;
    const QString stored = TrelvoInstallMetrics(storage, scope).installID();
    storage->failReads = true;
    // The cached id for this scope outlives later read failures.
    EXPECT_EQ(TrelvoInstallMetrics(storage, scope).installID(), stored);
}

TEST(TrelvoInstallMetrics, ConcurrentFirstCallsAgreeOnOneId)
{
    auto storage = std::make_shared<ScriptedStorage>();
    std::vector<QString> ids(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < ids.size(); ++i)
        threads.emplace_back([&, i] { ids[i] = TrelvoInstallMetrics(storage).installID(); });
    for (auto &thread : threads)
        thread.join();
    for (const auto &id : ids)
        EXPECT_EQ(id, ids.front());
    // Eight racing first calls produce a single stored write.
    EXPECT_EQ(storage->writes, 1);
}

TEST(TrelvoInstallMetrics, FirstOpenMarker)
{
    auto storage = std::make_shared<ScriptedStorage>();
    const TrelvoInstallMetrics metrics(storage);
    EXPECT_TRUE(metrics.shouldFireFirstOpen());
    EXPECT_TRUE(metrics.markFirstOpenFired());
    EXPECT_EQ(storage->getData(TrelvoInstallMetrics::Keys::firstOpenFired), QByteArray("1"));
    EXPECT_FALSE(metrics.shouldFireFirstOpen());
    // A second mark finds the marker already set, returns true and writes nothing.
    EXPECT_TRUE(metrics.markFirstOpenFired());
    EXPECT_EQ(storage->writes, 1); // the second mark wrote nothing

    auto failing = std::make_shared<ScriptedStorage>();
    failing->failWrites = true;
    // A failed write makes the mark report false.
    EXPECT_FALSE(TrelvoInstallMetrics(failing).markFirstOpenFired());
    failing->failReads = true;
    EXPECT_TRUE(TrelvoInstallMetrics(failing).shouldFireFirstOpen()); // unreadable reads as absent
}

TEST(InMemoryStorage, StoresReadsDeletesAndToleratesBadJson)
{
    InMemoryStorage storage;
    EXPECT_FALSE(storage.getData(QStringLiteral("k")).has_value());
    EXPECT_TRUE(storage.readData(QStringLiteral("k")).isAbsent());
    storage.setData("v1", QStringLiteral("k"));
    storage.setData("v2", QStringLiteral("k"));
    EXPECT_EQ(storage.getData(QStringLiteral("k")), QByteArray("v2"));
    storage.deleteData(QStringLiteral("k"));
    storage.deleteData(QStringLiteral("k"));
    EXPECT_FALSE(storage.getData(QStringLiteral("k")).has_value());
    // Deleting an absent key twice is harmless, and removeData on an absent key returns nothing.
    EXPECT_FALSE(storage.removeData(QStringLiteral("k")).has_value());

    storage.setData("not json", QStringLiteral("session"));
    // Text that is not JSON, and JSON that does not decode to a StoredSession, both give an empty
    // result rather than an error.
    EXPECT_FALSE(storage.getJSON<StoredSession>(QStringLiteral("session")).has_value());
    storage.setData(R"({"tas":"t"})", QStringLiteral("session"));
    EXPECT_FALSE(storage.getJSON<StoredSession>(QStringLiteral("session")).has_value());
}

TEST(StorageReadResult, TellsAbsenceFromFailure)
{
    ScriptedStorage storage;
    storage.failReads = true;
    const auto failed = storage.readData(QStringLiteral("k"));
    EXPECT_TRUE(failed.isFailure());
    EXPECT_FALSE(failed.isAbsent());
    // The failed read carries keychainFailure with the locked status.
    EXPECT_EQ(failed.error(), TrelvoError::keychainFailure(KeychainStatus::locked));
    EXPECT_FALSE(storage.getData(QStringLiteral("k")).has_value()); // the plain read still says "nothing"
}
