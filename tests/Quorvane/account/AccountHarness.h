#pragma once

#include "Quorvane/account/AccountSessionService.h"
#include "Quorvane/account/TrelvoAccountBridge.h"
#include "TrelvoAccount/client/DPoPSigner.h"
#include "TrelvoAccount/client/InMemoryStorage.h"
#include "TrelvoAccount/client/KeychainStorage.h"
#include "TrelvoAccount/client/TrelvoJSON.h"
#include "platform/fake/FakeAppleIdAuthorization.h"
#include "platform/fake/FakeTime.h"
#include "platform/fake/InMemoryDefaults.h"
#include "platform/fake/RecordingSystemLog.h"
#include "platform/fake/RecordingWindowRaiser.h"
#include "platform/linux/CurlHttpTransport.h"
#include "tests/TrelvoAccount/client/StorageTestSupport.h"
#include "tests/support/FakeAuthority.h"
#include "tests/support/FakeBrowser.h"
#include "tests/support/FakeIdentityService.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingHttpTransport.h"
#include "tests/support/RunTask.h"

#include <QWindow>

#include <memory>
#include <optional>

namespace quorvane::test {

/// The app's account side over loopback fakes: the authority, the identity service and a
/// browser that hands each redirect to the manager, an in-memory keychain, virtual time for the
/// bridge's timers, and recorders for the session service's analytics and state notifications.
/// `makeService()` builds the service (not yet attached); `attach()` attaches it and waits for
/// the launch-time restore.
class AccountHarness
{
public:
    struct Event {
        QString name;
        QVariantMap properties;
    };
    using AuthContext = std::pair<std::optional<QString>, std::optional<QString>>;

    /// Without `withSigner` the manager has no DPoP key: nothing it sends carries a proof. With
    /// `endpoints` the bridge talks to those services instead of the harness's own fakes.
    explicit AccountHarness(bool withSigner = true, std::optional<platform::ServiceEndpoints> endpoints = std::nullopt)
    {
        browser.onRedirect = [this](const QUrl &url) { bridge->manager().resume(url); };
        trelvo::TrelvoAccountManager::Environment environment;
        environment.storage = storage;
        environment.makeSigner = [withSigner]() -> std::shared_ptr<trelvo::DPoPSigner> {
            if (!withSigner)
                throw trelvo::TrelvoError::dpopUnavailable(QStringLiteral("no key in this test"));
            return std::make_shared<trelvo::DPoPSigner>(std::make_shared<trelvo::InMemoryStorage>());
        };
        environment.clock = &time;
        environment.scheduler = &time;
        environment.urlOpener = &browser;
        environment.appleIdAuthorization = &apple;
        environment.windowRaiser = &raiser;
        environment.systemLog = &systemLog;
        environment.defaults = &defaults;
        if (!endpoints)
            endpoints = platform::ServiceEndpoints { QUrl(), identity.baseUrl(), authority.issuer() };
        bridge = std::make_unique<TrelvoAccountBridge>(TrelvoAccountBridge::appConfiguration(*endpoints, network,
                                                           QStringLiteral("DEVICE-1"), QStringLiteral("1.4.0")),
            std::move(environment), time);
    }

    ~AccountHarness()
    {
        // The service first: it holds the bridge weakly and unsubscribes from its manager.
        service.reset();
        bridge.reset();
    }

    /// With `recordAnalytics` false the service reports to the product analytics, as in the app.
    AccountSessionService &makeService(AccountSessionService::WindowLocator anchor = {}, bool recordAnalytics = true)
    {
        AccountSessionService::Dependencies deps;
        deps.defaults = &defaults;
        deps.legacyKeychain = legacyKeychain;
        deps.anchorWindow = anchor ? std::move(anchor) : [this]() -> QWindow * { return &window; };
        if (recordAnalytics)
            recordAnalyticsInto(deps.analytics);
        service = std::make_unique<AccountSessionService>(std::move(deps));
        QObject::connect(service.get(), &AccountSessionService::accountStateChanged, [this]() { ++notifications; });
        return *service;
    }

    void recordAnalyticsInto(AccountSessionService::AnalyticsHooks &hooks)
    {
        hooks.track = [this](const QString &name, const QVariantMap &properties) {
            events.append({ name, properties });
        };
        hooks.identify = [this](const QString &id) { identified.append(id); };
        hooks.configureAuthContext = [this](const std::optional<QString> &id, const std::optional<QString> &token) {
            authContexts.append({ id, token });
        };
    }

    /// Attaches the service (made when needed) and waits until the restore's answer is applied.
    AccountSessionService &attach()
    {
        if (!service)
            makeService();
        const bool hasSession = storedSession().has_value();
        service->attach(bridge.get());
        // A stored session is published at once and then checked online; the restore is over
        // when the bridge raises its flag.
        if (hasSession)
            waitUntil([&]() { return bridge->didJustRestore() && service->trelvoAccountID().has_value(); });
        settle();
        return *service;
    }

    /// Every exchange sent through `network` has ended, and what followed from the answers has run.
    [[nodiscard]] bool networkIdle() const
    {
        if (network->finished() != network->sent.size())
            return false;
        QCoreApplication::processEvents();
        return network->finished() == network->sent.size();
    }

    /// Lets queued state applications run.
    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    /// A stored session for `accountID` with the refresh token "rt_0" that expires in
    /// `expiresIn` (30 days unless told).
    void storeSession(const QString &tas = QStringLiteral("tas_0"),
        const QString &email = QStringLiteral("stored@example.test"), const QString &accountID = QStringLiteral("ta_1"),
        std::chrono::seconds expiresIn = std::chrono::hours(24 * 30))
    {
        trelvo::StoredSession session;
        session.tas = tas;
        session.refreshToken = QStringLiteral("rt_0");
        session.expiresAt = platform::toDateTime(time.now() + expiresIn);
        session.account = trelvo::TrelvoAccount { trelvo::TrelvoAccountID(accountID), email, std::nullopt };
        session.appSlug = QStringLiteral("quorvane");
        session.issuedAt = platform::toDateTime(time.now() - std::chrono::hours(1));
        storage->setData(trelvo::TrelvoJSON::encode(session), trelvo::KeychainStorage::Keys::session);
    }

    [[nodiscard]] std::optional<QByteArray> storedSession()
    {
        return storage->getData(trelvo::KeychainStorage::Keys::session);
    }

    [[nodiscard]] QStringList eventNames() const
    {
        QStringList names;
        for (const auto &event : events)
            names.append(event.name);
        return names;
    }

    FakeIdentityService identity;
    FakeAuthority authority { &identity };
    FakeBrowser browser;
    std::shared_ptr<RecordingHttpTransport> network = std::make_shared<RecordingHttpTransport>();
    platform::FakeTime time { platform::WallClock::now() };
    /// The keychain; it can be told to fail reads, writes or deletes.
    std::shared_ptr<trelvo::test::ScriptedStorage> storage = std::make_shared<trelvo::test::ScriptedStorage>();
    std::shared_ptr<trelvo::InMemoryStorage> legacyKeychain = std::make_shared<trelvo::InMemoryStorage>();
    platform::RecordingSystemLog systemLog;
    platform::InMemoryDefaults defaults;
    platform::RecordingWindowRaiser raiser;
    platform::FakeAppleIdAuthorization apple;
    QWindow window;
    LogCapture log;
    std::unique_ptr<TrelvoAccountBridge> bridge;
    std::unique_ptr<AccountSessionService> service;

    QList<Event> events;
    QStringList identified;
    QList<AuthContext> authContexts;
    int notifications = 0;
};

} // namespace quorvane::test
