#include "TrelvoAccount/client/KeychainStorage.h"
#include "TrelvoAccount/client/StoredSession.h"

#include <gtest/gtest.h>

#include <QTimeZone>
#include <QUuid>

#include <cstdlib>

using namespace trelvo;

namespace {

// These run against the real Secret Service that scripts/test starts. Without one they skip,
// unless QUORVANE_REQUIRE_KEYCHAIN=1 makes a missing service a failure.
class KeychainStorageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KeychainStorage probe(m_slug);
        const auto read = probe.readData(QStringLiteral("probe"));
        if (read.isFailure()) {
            const bool required = qEnvironmentVariable("QUORVANE_REQUIRE_KEYCHAIN") == QLatin1String("1");
            if (required)
                FAIL() << "Secret Service unavailable: " << read.error()->what();
            GTEST_SKIP() << "no Secret Service on this session bus";
        }
    }
    void TearDown() override
    {
        KeychainStorage storage(m_slug);
        for (const QString &key : { QStringLiteral("k"), KeychainStorage::Keys::session })
            storage.deleteData(key);
    }

    // Parallel test processes share the keyring, so each test uses its own slug.
    const QString m_slug = QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
};

} // namespace

TEST_F(KeychainStorageTest, WriteReadReplaceDeleteRoundTrip)
{
    KeychainStorage storage(m_slug);
    EXPECT_EQ(storage.service(), QStringLiteral("com.trelvo.account.") + m_slug);
    EXPECT_TRUE(storage.readData(QStringLiteral("k")).isAbsent());
    EXPECT_FALSE(storage.getData(QStringLiteral("k")).has_value());

    const QByteArray binary("\x00\x01\xff bytes", 9);
    storage.setData(binary, QStringLiteral("k"));
    EXPECT_EQ(storage.getData(QStringLiteral("k")), binary);
    storage.setData("second", QStringLiteral("k"));
    EXPECT_EQ(storage.getData(QStringLiteral("k")), QByteArray("second"));

    EXPECT_FALSE(storage.removeData(QStringLiteral("k")).has_value());
    EXPECT_FALSE(storage.getData(QStringLiteral("k")).has_value());
    EXPECT_FALSE(storage.removeData(QStringLiteral("k")).has_value()); // deleting a missing item is quiet
}

TEST_F(KeychainStorageTest, InstancesShareItemsBySlugOnly)
{
    KeychainStorage writer(m_slug);
    writer.setData("shared", QStringLiteral("k"));
    EXPECT_EQ(KeychainStorage(m_slug).getData(QStringLiteral("k")), QByteArray("shared"));
    EXPECT_FALSE(KeychainStorage(m_slug + QStringLiteral("-other")).getData(QStringLiteral("k")).has_value());
}

TEST_F(KeychainStorageTest, StoresTheSessionAsJson)
{
    StoredSession session;
    session.tas = QStringLiteral("tas_1");
    session.expiresAt = QDateTime(QDate(2027, 1, 31), QTime(10, 0), QTimeZone::utc());
    session.account = { TrelvoAccountID(QStringLiteral("ta_1")), QStringLiteral("a@b.test"), std::nullopt };
    session.appSlug = m_slug;
    session.issuedAt = session.expiresAt.addDays(-1);

    KeychainStorage storage(m_slug);
    storage.setJSON(session, KeychainStorage::Keys::session);
    EXPECT_EQ(KeychainStorage(m_slug).getJSON<StoredSession>(KeychainStorage::Keys::session), session);
}

// A store whose Secret Service cannot be reached reports failures, never "found" and never a
// silent success, and never writes anywhere else. libsecret keeps its bus connection for the
// process, so the check runs in a fresh child process pointed at a bus that does not exist.
TEST(KeychainStorageUnavailable, WithoutAServiceEveryCallFails)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto check = [] {
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvane-test-bus");
        KeychainStorage storage(QStringLiteral("unreachable"));
        bool ok = storage.readData(QStringLiteral("k")).isFailure() && !storage.getData(QStringLiteral("k"));
        try {
            storage.setData("x", QStringLiteral("k"));
            ok = false;
        } catch (const TrelvoError &error) {
            ok = ok && error.kind() == TrelvoError::Kind::keychainFailure
                && error.keychainStatus() == KeychainStatus::serviceUnavailable;
        }
        const auto removed = storage.removeData(QStringLiteral("k"));
        ok = ok && removed && removed->keychainStatus() == KeychainStatus::serviceUnavailable;
        std::_Exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}
