#include "TrelvoAccount/client/KeychainStorage.h"
#include "TrelvoAccount/client/StoredSession.h"
#include "TrelvoAccount/client/TrelvoInstallMetrics.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUuid>

#include <gio/gio.h>

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

/// A collection of its own in the test session's Secret Service, holding one item of the store's
/// kind, locked through the service's Lock method. Created with a known password through the
/// daemon's non-interactive interface, so no prompt is needed; deleted again at the end.
class LockedCollection
{
public:
    LockedCollection(const QString &service, const QString &account, const QByteArray &secret)
    {
        m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!m_bus)
            return;
        GVariant *opened = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
            g_variant_new("(sv)", "plain", g_variant_new_string("")));
        if (!opened)
            return;
        const gchar *session = nullptr;
        GVariant *output = nullptr;
        g_variant_get(opened, "(v&o)", &output, &session);
        const QByteArray sessionPath(session);
        g_variant_unref(output);
        g_variant_unref(opened);

        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
            g_variant_new_string("quorvane locked test"));
        GVariant *created = call("/org/freedesktop/secrets",
            "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "CreateWithMasterPassword",
            g_variant_new("(a{sv}@(oayays))", &properties, secretValue(sessionPath, "collection-password")));
        if (!created)
            return;
        const gchar *collection = nullptr;
        g_variant_get(created, "(&o)", &collection);
        m_collection = collection;
        g_variant_unref(created);

        GVariantBuilder attributes;
        g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(&attributes, "{ss}", "service", service.toUtf8().constData());
        g_variant_builder_add(&attributes, "{ss}", "account", account.toUtf8().constData());
        g_variant_builder_add(&attributes, "{ss}", "xdg:schema", "com.trelvo.account.GenericPassword");
        GVariantBuilder itemProperties;
        g_variant_builder_init(&itemProperties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(
            &itemProperties, "{sv}", "org.freedesktop.Secret.Item.Label", g_variant_new_string("locked item"));
        g_variant_builder_add(
            &itemProperties, "{sv}", "org.freedesktop.Secret.Item.Attributes", g_variant_builder_end(&attributes));
        GVariant *item = call(m_collection.constData(), "org.freedesktop.Secret.Collection", "CreateItem",
            g_variant_new("(a{sv}@(oayays)b)", &itemProperties, secretValue(sessionPath, secret), TRUE));
        if (!item)
            return;
        g_variant_unref(item);

        const gchar *objects[] = { m_collection.constData(), nullptr };
        GVariant *locked = call(
            "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock", g_variant_new("(^ao)", objects));
        if (!locked)
            return;
        g_variant_unref(locked);
        m_ready = true;
    }
    ~LockedCollection()
    {
        if (!m_collection.isEmpty()) {
            if (GVariant *deleted
                = call(m_collection.constData(), "org.freedesktop.Secret.Collection", "Delete", nullptr))
                g_variant_unref(deleted);
        }
        if (m_bus)
            g_object_unref(m_bus);
    }
    LockedCollection(const LockedCollection &) = delete;
    LockedCollection &operator=(const LockedCollection &) = delete;

    [[nodiscard]] bool isReady() const { return m_ready; }
    [[nodiscard]] const QString &problem() const { return m_problem; }

private:
    static GVariant *secretValue(const QByteArray &sessionPath, const QByteArray &bytes)
    {
        return g_variant_new("(o@ay@ays)", sessionPath.constData(),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.constData(), bytes.size(), 1), "text/plain");
    }
    GVariant *call(const char *path, const char *interface, const char *method, GVariant *parameters)
    {
        GError *error = nullptr;
        GVariant *reply = g_dbus_connection_call_sync(m_bus, "org.freedesktop.secrets", path, interface, method,
            parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
        if (error) {
            m_problem = QString::fromUtf8(method) + QStringLiteral(": ") + QString::fromUtf8(error->message);
            g_error_free(error);
        }
        return reply;
    }

    GDBusConnection *m_bus = nullptr;
    QByteArray m_collection;
    QString m_problem;
    bool m_ready = false;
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

// A locked item is there all the same: reading or deleting it must not look like "no such item"
// (a locked keyring would otherwise read as "signed out"). The unlock prompt cannot open in the
// headless test session, as on a desktop where the user dismisses it.
TEST_F(KeychainStorageTest, AnItemInALockedCollectionReadsAsLockedNotAbsent)
{
    KeychainStorage storage(m_slug);
    const LockedCollection locked(storage.service(), QStringLiteral("k"), "kept secret");
    ASSERT_TRUE(locked.isReady()) << locked.problem().toStdString();

    const StorageReadResult read = storage.readData(QStringLiteral("k"));
    EXPECT_FALSE(read.isAbsent());
    ASSERT_TRUE(read.isFailure());
    EXPECT_EQ(read.error()->keychainStatus(), KeychainStatus::locked);
    EXPECT_FALSE(storage.getData(QStringLiteral("k")).has_value());
    const auto removed = storage.removeData(QStringLiteral("k"));
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(removed->keychainStatus(), KeychainStatus::locked);

    // Nothing else changes: a key stored nowhere is still plainly absent.
    EXPECT_TRUE(storage.readData(QStringLiteral("elsewhere")).isAbsent());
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

// A service that accepts the connection and never answers (a hung daemon, an unlock prompt
// nobody answers) holds no caller past the time-out, and the install id is still had. The child
// arms an alarm, so a call that hangs ends the check instead of the whole test run.
TEST(KeychainStorageUnavailable, AServiceThatNeverAnswersCannotHoldTheCaller)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto check = [] {
        alarm(20);
        QTemporaryDir folder;
        const QByteArray socketPath = QFile::encodeName(folder.filePath(QStringLiteral("bus")));
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.constData(), sizeof address.sun_path - 1);
        if (::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
            || ::listen(listener, 16) != 0)
            std::_Exit(2);
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socketPath);
        KeychainStorage::setCallTimeout(std::chrono::milliseconds(300));

        KeychainStorage storage(QStringLiteral("hung"));
        const auto read = storage.readData(QStringLiteral("k"));
        bool ok = read.isFailure() && read.error()->keychainStatus() == KeychainStatus::timedOut;
        try {
            storage.setData("x", QStringLiteral("k"));
            ok = false;
        } catch (const TrelvoError &error) {
            ok = ok && error.keychainStatus() == KeychainStatus::timedOut;
        }
        const auto removed = storage.removeData(QStringLiteral("k"));
        ok = ok && removed && removed->keychainStatus() == KeychainStatus::timedOut;
        ok = ok && !TrelvoInstallMetrics(QStringLiteral("hung")).installID().isEmpty();
        std::_Exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}
