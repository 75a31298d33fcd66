// "Reset & clear local data" from start to end with the real stores, settings file and Secret
// Service: every file under the app's data, config and state folders, every settings key and every
// keyring item of the app, before and after. The suite is "Serial": the keyring items of the app
// are shared by every process of the test session, so nothing else may run meanwhile.
#include "tests/Quorvane/dictation/DictationFixture.h"

#include "Quorvane/account/AccountSessionService.h"
#include "Quorvane/account/TrelvoAccountBridge.h"
#include "Quorvane/diagnostics/DeviceID.h"
#include "Quorvane/diagnostics/DiagnosticDiskLog.h"
#include "Quorvane/diagnostics/DiagnosticLogBuffer.h"
#include "Quorvane/dictation/AudioLevelMeter.h"
#include "Quorvane/dictation/VocabularyStore.h"
#include "Quorvane/history/DictationSyncService.h"
#include "Quorvane/history/TranscriptHistory.h"
#include "Quorvane/shell/AccountWiring.h"
#include "Quorvane/shell/AppWindows.h"
#include "Quorvane/shell/LocalDataReset.h"
#include "Quorvane/shell/MenuBarView.h"
#include "Quorvane/shell/TrayMenu.h"
#include "TrelvoAccount/client/DPoPSigner.h"
#include "TrelvoAccount/client/InMemoryStorage.h"
#include "TrelvoAccount/client/KeychainStorage.h"
#include "TrelvoAccount/client/TrelvoInstallMetrics.h"
#include "TrelvoAccount/client/TrelvoJSON.h"
#include "platform/fake/FakeActivationPolicy.h"
#include "platform/fake/FakeAppleIdAuthorization.h"
#include "platform/fake/FakeScreens.h"
#include "platform/fake/RecordingSystemLog.h"
#include "platform/fake/RecordingUrlOpener.h"
#include "platform/fake/RecordingWindowRaiser.h"
#include "platform/linux/CurlHttpTransport.h"
#include "platform/linux/SettingsDefaults.h"
#include "tests/support/FakeHttpTransport.h"
#include "tests/support/FakeIdentityService.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunTask.h"

#include <QDirIterator>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>

#include <libsecret/secret.h>

#include <cstring>

using namespace quorvane;
using namespace quorvane::test;
using namespace std::chrono_literals;
using Keys = trelvo::KeychainStorage::Keys;

namespace {

// The service attribute under which the account store keeps the app's own items.
const QString kAppService = QStringLiteral("com.trelvo.account.quorvane");
// Device-key items use the signer's key tag as their service.
const QString kDeviceKeyService = trelvo::DPoPSigner::keyTag;
// keyringItems reports items only for these three services, and removeOurKeyringItems clears each
// of them.
const QStringList kOurServices { kAppService, kDeviceKeyService, AccountSessionService::legacyKeychainService };

/// The schema of every item the app keeps in the Secret Service.
const SecretSchema *itemSchema()
{
    // Built once as a function-local static. The memset nulls every unused attribute slot, and
    // libsecret reads the attribute list up to the first null name.
    static const SecretSchema schema = [] {
        SecretSchema s;
        std::memset(&s, 0, sizeof s);
        s.name = "com.trelvo.account.GenericPassword";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = { "service", SECRET_SCHEMA_ATTRIBUTE_STRING };
        s.attributes[1] = { "account", SECRET_SCHEMA_ATTRIBUTE_STRING };
        s.attributes[2] = { "access_group", SECRET_SCHEMA_ATTRIBUTE_STRING };
        return s;
    }();
    return &schema;
}

/// "service / account" of every item of the app in the keyring, sorted.
QStringList keyringItems()
{
    // An empty attribute table matches every item stored under this schema.
    GHashTable *attributes = g_hash_table_new(g_str_hash, g_str_equal);
    GError *error = nullptr;
    // SECRET_SEARCH_ALL returns every match rather than only the first; the null service uses the
    // default Secret Service connection.
    GList *items = secret_service_search_sync(nullptr, itemSchema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    QStringList found;
    // On error the failure is recorded and an empty list is returned, so the caller's comparison
    // fails as well.
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return found;
    }
    // Items of other services stored with the same schema are skipped.
    for (GList *item = items; item; item = item->next) {
        GHashTable *itemAttributes = secret_item_get_attributes(SECRET_ITEM(item->data));
        const QString service
            = QString::fromUtf8(static_cast<const char *>(g_hash_table_lookup(itemAttributes, "service")));
        const QString account
            = QString::fromUtf8(static_cast<const char *>(g_hash_table_lookup(itemAttributes, "account")));
        g_hash_table_unref(itemAttributes);
        if (kOurServices.contains(service))
            found.append(service + QStringLiteral(" / ") + account);
    }
    // Frees the list and releases each item it held.
    g_list_free_full(items, g_object_unref);
    // Sorting makes the expected lists independent of the keyring's order.
    found.sort();
    return found;
}

void removeOurKeyringItems()
{
    // Clears each service separately. An error is only freed, so a missing item or locked keyring
    // does not stop the loop.
    for (const QString &service : kOurServices) {
        GError *error = nullptr;
        secret_password_clear_sync(itemSchema(), nullptr, &error, "service", service.toUtf8().constData(), nullptr);
        if (error)
            g_error_free(error);
    }
}

class ResetLocalDataSerial : public DictationFixture
{
protected:
    // Probes a throwaway service first. Without a Secret Service the suite is skipped, unless the
    // environment variable demands one, in which case the test fails.
    void SetUp() override
    {
        const auto probe = trelvo::KeychainStorage(QStringLiteral("quorvane-probe")).readData(QStringLiteral("probe"));
        if (probe.isFailure()) {
            if (qEnvironmentVariable("QUORVANE_REQUIRE_KEYCHAIN") == QLatin1String("1"))
                FAIL() << "Secret Service unavailable: " << probe.error()->what();
            GTEST_SKIP() << "no Secret Service on this session bus";
        }
        // Removes leftovers of earlier runs before any store is built, so the before-lists contain
        // only items this test created.
        removeOurKeyringItems();
        DictationFixture::SetUp();
        ASSERT_TRUE(m_root.isValid());

        // Settings, history, vocabulary and disk log all live under m_root, which is what files()
        // walks.
        m_settings = std::make_unique<platform::SettingsDefaults>(settingsFile());
        m_history = std::make_unique<TranscriptHistory>(*m_settings, time, dataDir());
        m_vocabulary = std::make_unique<VocabularyStore>(
            dataDir() + QStringLiteral("/vocabulary.json"), time, [](const QString &, const QVariantMap &) {});
        m_diskLog = std::make_unique<DiagnosticDiskLog>(m_root.filePath(QStringLiteral("state/Quorvane")), time);
        m_logBuffer = std::make_unique<DiagnosticLogBuffer>(
            DiagnosticLogBuffer::Dependencies { m_settings.get(), &time, &m_systemLog, m_diskLog.get() });

        trelvo::TrelvoAccountManager::Environment environment;
        // The account manager keeps its session in the real keyring under the app's slug, which
        // the keyring checks then see.
        environment.storage = std::make_shared<trelvo::KeychainStorage>(TrelvoAccountBridge::appSlug);
        // The device key: the app's own, in the Secret Service under its fixed tag.
        environment.clock = &time;
        environment.scheduler = &time;
        environment.urlOpener = &m_urls;
        environment.appleIdAuthorization = &m_apple;
        environment.windowRaiser = &m_raiser;
        environment.systemLog = &m_systemLog;
        environment.defaults = m_settings.get();
        // Account requests go over the real curl transport to the fake identity service. Product
        // requests go through the in-process fake.
        m_bridge = std::make_unique<TrelvoAccountBridge>(
            TrelvoAccountBridge::appConfiguration({ QUrl(), m_identity.baseUrl(), QUrl() }, m_network,
                QStringLiteral("DEVICE-1"), QStringLiteral("1.4.0")),
            std::move(environment), time);
        AccountSessionService::Dependencies sessionDeps;
        sessionDeps.defaults = m_settings.get();
        // The legacy session store stays in memory, so this service never writes to the real
        // keyring.
        sessionDeps.legacyKeychain = std::make_shared<trelvo::InMemoryStorage>();
        sessionDeps.anchorWindow = []() -> QWindow * { return nullptr; };
        sessionDeps.analytics.track = [](const QString &, const QVariantMap &) {};
        sessionDeps.analytics.identify = [](const QString &) {};
        sessionDeps.analytics.configureAuthContext = [](const auto &, const auto &) {};
        m_session = std::make_unique<AccountSessionService>(std::move(sessionDeps));

        // GETs get m_list while sessions are accepted. Every other request, and every GET once
        // m_refuseSessions is set, gets 401, which is how a test makes the product API refuse the
        // session.
        m_productApi.setHandler([this](const platform::HttpRequest &request) {
            if (request.method == "GET" && !m_refuseSessions)
                return FakeHttpTransport::reply(200, m_list, request.url);
            return FakeHttpTransport::reply(401, {}, request.url);
        });
        // Headers and renewal both come from the session service, so a refused request asks the
        // account for a renewal.
        DictationSyncService::Dependencies syncDeps { m_history.get(), AccountWiring::authorizationHeaders(*m_session),
            &m_productApi, m_settings.get(), &time, QUrl(QStringLiteral("https://api.example.test")),
            [](const QString &, const QVariantMap &) {}, AccountWiring::sessionRenewal(*m_session) };
        m_sync = std::make_unique<DictationSyncService>(std::move(syncDeps));

        AppWindows::Dependencies windows;
        windows.settingsServices = [this]() {
            SettingsServices s;
            s.session = m_session.get();
            return s;
        };
        windows.activationPolicy = &m_policy;
        windows.screens = &m_screens;
        windows.scheduler = &time;
        windows.systemLog = &m_systemLog;
        windows.defaults = m_settings.get();
        windows.accountStorage = std::make_shared<trelvo::KeychainStorage>(TrelvoAccountBridge::appSlug);
        // AppWindows receives this as its clearing step. It empties every store and replaces the
        // device key through the account manager.
        windows.clearLocalData = [this]() {
            LocalDataReset({ m_history.get(), m_vocabulary.get(), m_sync.get(), orchestrator.get(), m_logBuffer.get(),
                               m_diskLog.get(), [this]() { m_bridge->manager().replaceDeviceKey(); } })
                .run();
        };
        windows.startOrchestratorIfPossible = [](bool) {};
        windows.openStatusWindow = []() {};
        m_windows = std::make_unique<AppWindows>(std::move(windows));
    }

    // Destroys the objects that write to the keyring before clearing it, so none can add an item
    // afterwards.
    void TearDown() override
    {
        m_windows.reset();
        m_session.reset();
        m_bridge.reset();
        removeOurKeyringItems();
    }

    [[nodiscard]] QString dataDir() const { return m_root.filePath(QStringLiteral("data/Quorvane")); }
    [[nodiscard]] QString settingsFile() const
    {
        return m_root.filePath(QStringLiteral("config/Quorvane/Quorvane.conf"));
    }

    /// Every file under the data, config and state folders, relative to their parent.
    [[nodiscard]] QStringList files() const
    {
        QStringList found;
        QDirIterator it(m_root.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(QDir(m_root.path()).relativeFilePath(it.next()));
        found.sort();
        return found;
    }
    /// Every key of the settings file with its value.
    [[nodiscard]] QMap<QString, QString> settingsKeys() const
    {
        // Reads the file directly as INI, so the result shows what is on disk, with each value as
        // a string.
        QSettings file(settingsFile(), QSettings::IniFormat);
        QMap<QString, QString> keys;
        for (const QString &key : file.allKeys())
            keys.insert(key, file.value(key).toString());
        return keys;
    }
    [[nodiscard]] QByteArray deviceKey() const
    {
        // The device key is stored with its key name equal to its service. Returns empty when the
        // item is absent.
        return trelvo::KeychainStorage::withService(kDeviceKeyService)
            .getData(kDeviceKeyService)
            .value_or(QByteArray());
    }
    [[nodiscard]] QByteArray appItem(const QString &key) const
    {
        return trelvo::KeychainStorage(TrelvoAccountBridge::appSlug).getData(key).value_or(QByteArray());
    }

    /// Signs in with a stored session and waits for the launch-time restore.
    void signIn()
    {
        // The stored session expires 30 days after the fake clock's now and was issued an hour
        // before it, so the restore accepts it without a refresh.
        trelvo::StoredSession stored;
        stored.tas = QStringLiteral("tas_0");
        stored.refreshToken = QStringLiteral("rt_0");
        stored.expiresAt = platform::toDateTime(time.now() + std::chrono::hours(24 * 30));
        stored.account = trelvo::TrelvoAccount { trelvo::TrelvoAccountID(QStringLiteral("ta_1")),
            QStringLiteral("old@example.test"), std::nullopt };
        stored.appSlug = QStringLiteral("quorvane");
        stored.issuedAt = platform::toDateTime(time.now() - std::chrono::hours(1));
        trelvo::KeychainStorage(TrelvoAccountBridge::appSlug)
            .setData(trelvo::TrelvoJSON::encode(stored), Keys::session);
        // Attaching starts the restore; the wait ends once the bridge has restored and the session
        // service knows the account.
        m_session->attach(m_bridge.get());
        ASSERT_TRUE(waitUntil([&]() { return m_bridge->didJustRestore() && m_session->trelvoAccountID(); }));
    }

    /// A signed-in user's machine: synchronised dictations, a delete that waits, the vocabulary,
    /// chains on show, a diagnostic log with an archive, the user's choices and the install items.
    void fillWithTheOldAccount()
    {
        m_list
            = R"({"items":[)"
              R"({"id":"r1","transcript":"old secret one","durationSeconds":2,"createdAt":"2023-11-14T22:00:00Z"},)"
              R"({"id":"r2","transcript":"old secret two","durationSeconds":2,"createdAt":"2023-11-14T22:10:00Z"}]})";
        // The two listed items become two history items.
        runTask(m_sync->fetchAll());
        ASSERT_EQ(m_history->items().size(), 2);
        // A delete while saving is off waits beside the history.
        m_history->setSavingEnabled(false);
        const TranscriptHistory::Item doomed = m_history->items().first();
        m_history->remove(doomed);
        runTask(m_sync->deleteRemote(*doomed.remoteID));
        // A .bak file must be deleted by the reset, while the user's .backup and .before copies
        // must survive, as the after-list shows.
        ASSERT_TRUE(writeFile(dataDir() + QStringLiteral("/history.json.bak.1700000000"), "[{\"text\":\"older\"}]"));
        // The user's own copies, made before an experiment.
        ASSERT_TRUE(writeFile(dataDir() + QStringLiteral("/history.json.backup"), "[]"));
        ASSERT_TRUE(writeFile(dataDir() + QStringLiteral("/vocabulary.json.before"), "[]"));

        m_vocabulary->add(QStringLiteral("kwor vain"), QStringLiteral("Quorvane"));

        // Runs restore, clear and append on the orchestrator's chains, so the reset has chain data
        // to empty.
        DictationOrchestrator::ChainSegment segment { QUuid::createUuid(), QStringLiteral("old chain"), false,
            time.now() };
        orchestrator->restoreChain({ segment });
        orchestrator->clearCurrentChain();
        segment.text = QStringLiteral("old current");
        orchestrator->appendChainToCurrent({ segment });

        m_logBuffer->add(QStringLiteral("info"), QStringLiteral("dictation"), QStringLiteral("old account line"));
        // An archived diagnostic log, which the reset removes. The autostart file below must stay.
        ASSERT_TRUE(writeFile(
            m_root.filePath(QStringLiteral("state/Quorvane/Quorvane-diag-2023-11-10T10-00-00-000Z.log")), "{}\n"));
        ASSERT_TRUE(writeFile(
            m_root.filePath(QStringLiteral("config/autostart/dev.trelvo.quorvane.desktop")), "[Desktop Entry]\n"));

        // Every key here except the onboarding flag must keep its value through the reset.
        for (const auto &[key, value] :
            std::initializer_list<std::pair<QString, QVariant>> { { QStringLiteral("quorvane.analytics.optOut"), true },
                { QStringLiteral("trelvo.error_telemetry_enabled"), false },
                { QStringLiteral("trelvo.diagnosticsEnabled"), false },
                { QStringLiteral("quorvane.hotkey.choice"), QStringLiteral("right_option") },
                { QStringLiteral("quorvane.launchAtLogin.userIntent"), true },
                { QStringLiteral("quorvane.updates.betaEnabled"), true },
                { AppWindows::hasCompletedOnboardingKey, true } })
            m_settings->setValue(key, value);
        // Verbose logging and the device id add the verbose and deviceId keys listed among the
        // kept ones.
        m_logBuffer->setVerbose(true);
        (void)DeviceID::current(*m_settings);

        // Not through the process-wide cache of the install id: an earlier test may have filled it.
        trelvo::TrelvoInstallMetrics metrics(std::make_shared<trelvo::KeychainStorage>(TrelvoAccountBridge::appSlug));
        (void)metrics.installID();
        (void)metrics.markFirstOpenFired();
        // Flushes every writer so the file list reflects what the stores hold.
        m_diskLog->queue().flush();
        m_history->flush();
        m_vocabulary->flush();
        ASSERT_TRUE(waitUntil([&]() {
            return QFileInfo::exists(m_sync->rememberedDeletes().filePath())
                && QFileInfo::exists(m_sync->rememberedDeletes().ownersFilePath());
        }));
    }

    /// A request of the old account refused while the reset signs it out: the account's recovery
    /// is asked for during the sign-out, or is already running when it begins. The revoke is
    /// answered before the refresh.
    void resetRacingARecovery(bool recoveryFirst)
    {
        // The same refusal happens either just before the reset or during it. Either way, the late
        // refresh must bring back neither data nor a session.
        signIn();
        m_list
            = R"({"items":[{"id":"r1","transcript":"old secret","durationSeconds":2,"createdAt":"2023-11-14T22:00:00Z"}]})";
        runTask(m_sync->fetchAll());
        ASSERT_EQ(m_history->items().size(), 1);
        QStringList published;
        // Records each state the manager publishes. The clear drops whatever the subscription
        // delivered at once.
        auto watch = m_bridge->manager().onStateChange([&](const trelvo::TrelvoAccountManager::State &state) {
            const auto *signedIn = std::get_if<trelvo::TrelvoAccountManager::SignedIn>(&state);
            published.append(signedIn ? QStringLiteral("signedIn:") + signedIn->account.trelvoAccountId.raw()
                                      : QStringLiteral("other"));
        });
        published.clear();

        const QString refreshPath = QStringLiteral("/api/app-sessions/refresh");
        const QString revokePath = QStringLiteral("/api/sessions/revoke");
        m_refuseSessions = true; // the product API stops taking the session
        // Holding both requests at the fake identity service fixes the order: the revoke is
        // answered first, then the refresh.
        m_identity.hold(refreshPath);
        m_identity.hold(revokePath);
        bool fetched = false;
        const auto fetch = [&]() -> QCoro::Task<> {
            co_await m_sync->fetchAll();
            fetched = true;
        };
        std::optional<QCoro::Task<>> refused;
        // Started first, the refused fetch asks for a refresh, which is held (count 1). The reset
        // then adds the held revoke (count 2).
        if (recoveryFirst) {
            refused.emplace(fetch());
            ASSERT_TRUE(waitUntil([&]() { return m_identity.heldCount() == 1; }));
        }
        auto reset = m_windows->resetAndShowOnboarding();
        ASSERT_TRUE(waitUntil([&]() { return m_identity.heldCount() == (recoveryFirst ? 2 : 1); }));
        // Started after the reset has begun, the fetch's recovery must not reach the identity
        // service; the refresh count below stays 0.
        if (!recoveryFirst)
            refused.emplace(fetch());

        // Only the revoke is answered. Due timers keep running until the reset reports it has
        // finished.
        m_identity.release(revokePath);
        ASSERT_TRUE(waitUntil([&]() {
            time.runDue();
            return !m_windows->isResetting();
        }));
        // Releases the held refresh, if any, and lets the refused fetch end.
        m_identity.release();
        ASSERT_TRUE(waitUntil([&]() { return fetched; }));
        // A session the late refresh obtained is revoked too.
        ASSERT_TRUE(waitUntil([&]() { return m_identity.requestsTo(revokePath).size() == (recoveryFirst ? 2 : 1); }));
        QCoreApplication::processEvents();

        EXPECT_EQ(m_identity.requestsTo(refreshPath).size(), recoveryFirst ? 1 : 0);
        EXPECT_TRUE(std::holds_alternative<trelvo::TrelvoAccountManager::SignedOut>(m_bridge->manager().state()));
        // Only one non-signed-in state may be published; a signed-in state after it would mean the
        // refresh revived the account.
        EXPECT_EQ(published, QStringList { QStringLiteral("other") }) << "nothing after the sign-out";
        EXPECT_FALSE(m_session->trelvoAccountID());
        EXPECT_TRUE(appItem(Keys::session).isEmpty());
        EXPECT_TRUE(m_session->authorizationHeaders().isEmpty());
        EXPECT_TRUE(m_history->items().isEmpty());

        // The next fetch finds no session and brings nothing back.
        m_refuseSessions = false;
        runTask(m_sync->fetchAll());
        EXPECT_TRUE(m_history->items().isEmpty());
    }

    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        // An unreadable or missing file reads as empty.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static bool writeFile(const QString &path, const QByteArray &bytes)
    {
        // Creates the parent folders first. Returns true only if every byte was written.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    // Removed with the fixture, so files never outlive one test.
    QTemporaryDir m_root;
    LogCapture m_log;
    platform::RecordingSystemLog m_systemLog;
    platform::RecordingUrlOpener m_urls;
    platform::FakeAppleIdAuthorization m_apple;
    platform::RecordingWindowRaiser m_raiser;
    platform::FakeActivationPolicy m_policy;
    platform::FakeScreens m_screens;
    FakeIdentityService m_identity;
    // A real HTTP transport, used only for the identity service.
    std::shared_ptr<platform::CurlHttpTransport> m_network = std::make_shared<platform::CurlHttpTransport>();
    FakeHttpTransport m_productApi;
    // Served to product GETs; tests replace it before fetching.
    QByteArray m_list = R"({"items":[]})";
    bool m_refuseSessions = false;
    std::unique_ptr<platform::SettingsDefaults> m_settings;
    std::unique_ptr<TranscriptHistory> m_history;
    std::unique_ptr<VocabularyStore> m_vocabulary;
    std::unique_ptr<DiagnosticDiskLog> m_diskLog;
    std::unique_ptr<DiagnosticLogBuffer> m_logBuffer;
    std::unique_ptr<TrelvoAccountBridge> m_bridge;
    std::unique_ptr<AccountSessionService> m_session;
    std::unique_ptr<DictationSyncService> m_sync;
    std::unique_ptr<AppWindows> m_windows;
};

} // namespace

// Lists files, settings and keyring items before and after a full reset, then checks the in-memory
// state and what the tray and status view show.
TEST_F(ResetLocalDataSerial, RemovesTheOldAccountsDataAndKeepsTheUsersChoicesAndTheInstall)
{
    signIn();
    fillWithTheOldAccount();

    EXPECT_EQ(files(),
        QStringList({ QStringLiteral("config/Quorvane/Quorvane.conf"),
            QStringLiteral("config/autostart/dev.trelvo.quorvane.desktop"),
            QStringLiteral("data/Quorvane/history-deletes.json"), QStringLiteral("data/Quorvane/history-owners.json"),
            QStringLiteral("data/Quorvane/history.json"), QStringLiteral("data/Quorvane/history.json.backup"),
            QStringLiteral("data/Quorvane/history.json.bak.1700000000"),
            QStringLiteral("data/Quorvane/vocabulary.json"), QStringLiteral("data/Quorvane/vocabulary.json.before"),
            QStringLiteral("state/Quorvane/Quorvane-diag-2023-11-10T10-00-00-000Z.log"),
            QStringLiteral("state/Quorvane/Quorvane-diag.log") }));
    // Every settings key falls in either kept or removed; the sorted union must equal the file's
    // keys exactly.
    const QMap<QString, QString> settingsBefore = settingsKeys();
    const QStringList kept { QStringLiteral("dev.trelvo.quorvane.diagnostics.verboseEnabled"),
        QStringLiteral("dev.trelvo.quorvane.diagnostics.verboseExpiry"), QStringLiteral("quorvane.analytics.optOut"),
        QStringLiteral("quorvane.deviceId"), QStringLiteral("quorvane.hotkey.choice"),
        QStringLiteral("quorvane.launchAtLogin.userIntent"), QStringLiteral("quorvane.sync.saveDictationsEnabled"),
        QStringLiteral("quorvane.updates.betaEnabled"), QStringLiteral("trelvo.diagnosticsEnabled"),
        QStringLiteral("trelvo.error_telemetry_enabled") };
    const QStringList removed { QStringLiteral("hasCompletedOnboarding"), QStringLiteral("quorvane.sync.didBackfill"),
        QStringLiteral("quorvane.sync.lastFetchAt") };
    EXPECT_EQ(settingsBefore.keys(), [&]() {
        QStringList all = kept + removed;
        all.sort();
        return all;
    }());
    EXPECT_EQ(keyringItems(),
        QStringList({ kAppService + QStringLiteral(" / trelvo_first_open_fired"),
            kAppService + QStringLiteral(" / trelvo_install_id"), kAppService + QStringLiteral(" / trelvo_session"),
            kDeviceKeyService + QStringLiteral(" / ") + kDeviceKeyService }));
    // Keeps the install items and the old key so the reset's effect on each can be compared.
    const QByteArray installID = appItem(QStringLiteral("trelvo_install_id"));
    const QByteArray firstOpen = appItem(QStringLiteral("trelvo_first_open_fired"));
    const QByteArray oldKey = deviceKey();
    const QString oldThumbprint = m_bridge->manager().dpopThumbprint().value_or(QString());
    ASSERT_FALSE(oldKey.isEmpty());

    auto reset = m_windows->resetAndShowOnboarding();
    ASSERT_TRUE(waitUntil([&]() {
        time.runDue();
        return !m_windows->isResetting();
    }));
    // Flushes the log queue so the new log file is on disk before it is read.
    m_diskLog->queue().flush();

    // Exactly one revoke, so the reset signs the account out on the server.
    EXPECT_EQ(m_identity.requestsTo(QStringLiteral("/api/sessions/revoke")).size(), 1);
    EXPECT_EQ(files(),
        QStringList({ QStringLiteral("config/Quorvane/Quorvane.conf"),
            QStringLiteral("config/autostart/dev.trelvo.quorvane.desktop"),
            QStringLiteral("data/Quorvane/history.json.backup"), QStringLiteral("data/Quorvane/vocabulary.json.before"),
            QStringLiteral("state/Quorvane/Quorvane-diag.log") }));
    EXPECT_FALSE(readFile(m_diskLog->activeFilePath()).contains("old account line")) << "a new log begins";
    // The expected settings are the old ones minus the removed keys, so every kept key must also
    // keep its value.
    QMap<QString, QString> settingsAfter = settingsBefore;
    for (const QString &key : removed)
        settingsAfter.remove(key);
    EXPECT_EQ(settingsKeys(), settingsAfter) << "every choice keeps its value";

    // Only the session item disappears; the install items and a device-key item remain.
    EXPECT_EQ(keyringItems(),
        QStringList({ kAppService + QStringLiteral(" / trelvo_first_open_fired"),
            kAppService + QStringLiteral(" / trelvo_install_id"),
            kDeviceKeyService + QStringLiteral(" / ") + kDeviceKeyService }));
    EXPECT_EQ(appItem(QStringLiteral("trelvo_install_id")), installID);
    EXPECT_EQ(appItem(QStringLiteral("trelvo_first_open_fired")), firstOpen);
    // The old device key is gone; the new one is what this run signs with and what the next
    // launch loads, so a session begun now is still bound to it after a restart.
    EXPECT_NE(deviceKey(), oldKey);
    EXPECT_NE(m_bridge->manager().dpopThumbprint(), oldThumbprint);
    // A fresh signer loads the new key from the keyring and must yield the manager's thumbprint.
    EXPECT_EQ(trelvo::DPoPSigner().jktThumbprint(), m_bridge->manager().dpopThumbprint());

    // Nothing of the old account is left in memory or on show.
    EXPECT_TRUE(m_history->items().isEmpty());
    EXPECT_TRUE(m_vocabulary->entries().isEmpty());
    EXPECT_TRUE(m_sync->rememberedDeletes().contents().deletes.isEmpty());
    EXPECT_FALSE(m_sync->lastFetchAt().has_value());
    EXPECT_TRUE(m_logBuffer->snapshot().isEmpty());
    EXPECT_TRUE(orchestrator->currentChain().isEmpty());
    EXPECT_TRUE(orchestrator->savedChains().isEmpty());
    // The tray's first transcript item is the empty placeholder.
    const auto trayItems = TrayMenu::transcriptItems(m_history.get(), nullptr);
    ASSERT_FALSE(trayItems.isEmpty());
    EXPECT_EQ(trayItems.first().kind, TrayMenu::Item::Kind::empty);
    AudioLevelMeter meter;
    // A status view built now over the same orchestrator and history must show no last
    // transcription, segments or saved chains.
    MenuBarView status({ orchestrator.get(), m_history.get(), &meter, &pasteboard, &time, &time, &m_systemLog, {} });
    status.show();
    EXPECT_FALSE(status.findChild<QWidget *>(QStringLiteral("lastTranscription"))->isVisibleTo(&status));
    EXPECT_TRUE(status.findChildren<QWidget *>(QStringLiteral("segmentRow")).isEmpty());
    EXPECT_TRUE(status.savedChainRows().isEmpty());
}

// The recovery is asked for only after the reset has begun signing out.
TEST_F(ResetLocalDataSerial, ARecoveryAskedForWhileTheResetSignsOutBringsNothingBack)
{
    resetRacingARecovery(false);
}

// The recovery is already waiting on its refresh when the reset begins.
TEST_F(ResetLocalDataSerial, ARecoveryRunningWhenTheResetBeginsBringsNothingBack)
{
    resetRacingARecovery(true);
}
