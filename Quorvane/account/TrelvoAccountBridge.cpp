/*
 * Owns the account library's manager for the app and reports launch-time restores. forApplication
 * fills a manager environment from the keychain, the scheduler, the browser and a bundle of
 * desktop facilities. It builds the config through appConfiguration and constructs the bridge,
 * which then owns the facilities. currentSession joins the manager's published state with its
 * stored session. restore runs the library's restore and then raises didJustRestore with a timed
 * reset. setDidJustRestore signals only on change.
 */
#include "Quorvane/account/TrelvoAccountBridge.h"

#include "Quorvane/diagnostics/Constants.h"
#include "Quorvane/diagnostics/DeviceID.h"
#include "TrelvoAccount/client/DPoPSigner.h"
#include "TrelvoAccount/client/KeychainStorage.h"
#include "TrelvoAccount/client/TrelvoAccountLibrary.h"
#include "platform/Defaults.h"
#include "platform/linux/CategorySystemLog.h"
#include "platform/linux/GuiWindowRaiser.h"
#include "platform/linux/SystemClock.h"
#include "platform/linux/UnavailableAppleIdAuthorization.h"

#include <QPointer>

namespace quorvane {

namespace {

/// The desktop facilities the application's manager uses; they live as long as the bridge.
struct DesktopFacilities : QObject {
    // Held by value in a QObject so the whole bundle can be parented to the bridge and freed with
    // it.
    platform::SystemClock clock;
    platform::UnavailableAppleIdAuthorization appleIdAuthorization;
    platform::GuiWindowRaiser windowRaiser;
    platform::CategorySystemLog systemLog;
};

} // namespace

trelvo::TrelvoConfig TrelvoAccountBridge::appConfiguration(const platform::ServiceEndpoints &endpoints,
    std::shared_ptr<platform::HttpTransport> urlSession, const QString &installID, const QString &clientVersion)
{
    trelvo::TrelvoConfig config;
    config.authorityURL = endpoints.authority;
    config.identityURL = endpoints.identity;
    config.appSlug = appSlug;
    // The client id reuses the app slug.
    config.clientID = appSlug;
    config.clientVersion = clientVersion;
    config.libVersion = trelvo::TrelvoAccountLibrary::libVersion;
    config.redirectURI = QUrl(redirectURI);
    config.preferredScheme = trelvo::AuthScheme::systemBrowser;
    config.keychainAccessGroup = std::nullopt;
    config.scopes = { scope };
    config.urlSession = std::move(urlSession);
    config.installID = installID;
    return config;
}

QString TrelvoAccountBridge::keychainService()
{
    // The service name comes from the library's storage type built for this app's slug.
    return trelvo::KeychainStorage(appSlug).service();
}

std::unique_ptr<TrelvoAccountBridge> TrelvoAccountBridge::forApplication(const platform::ServiceEndpoints &endpoints,
    std::shared_ptr<platform::HttpTransport> network, platform::Defaults &defaults, platform::Scheduler &scheduler,
    const Keychain &keychain, platform::UrlOpener &browser)
{
    // Held by unique_ptr until parented, so it is freed if anything before that point throws.
    auto facilities = std::make_unique<DesktopFacilities>();
    trelvo::TrelvoAccountManager::Environment environment;
    environment.storage = keychain(keychainService());
    // The device-key store is fetched once here and captured; every signer made later shares it.
    environment.makeSigner = [deviceKeys = keychain(trelvo::DPoPSigner::keyTag)] {
        return std::make_shared<trelvo::DPoPSigner>(deviceKeys);
    };
    // Raw pointers into facilities stay valid because the bridge ends up owning facilities.
    environment.clock = &facilities->clock;
    environment.scheduler = &scheduler;
    environment.urlOpener = &browser;
    environment.appleIdAuthorization = &facilities->appleIdAuthorization;
    environment.windowRaiser = &facilities->windowRaiser;
    environment.systemLog = &facilities->systemLog;
    environment.defaults = &defaults;

    auto config = appConfiguration(
        endpoints, std::move(network), DeviceID::current(defaults), Constants::Identity::appVersion());
    auto bridge = std::make_unique<TrelvoAccountBridge>(std::move(config), std::move(environment), scheduler);
    // Destroyed with the bridge, after the manager (a child is deleted after the members).
    facilities.release()->setParent(bridge.get());
    return bridge;
}

TrelvoAccountBridge::TrelvoAccountBridge(trelvo::TrelvoConfig config,
    trelvo::TrelvoAccountManager::Environment environment, platform::Scheduler &scheduler, QObject *parent)
    : QObject(parent)
    , m_scheduler(scheduler)
    , m_manager(std::make_unique<trelvo::TrelvoAccountManager>(std::move(config), std::move(environment)))
{ }

TrelvoAccountBridge::~TrelvoAccountBridge()
{
    // The reset lambda checks its QPointer too; cancelling removes the pending entry from the
    // scheduler.
    m_scheduler.cancel(m_resetTimer);
}

std::optional<TrelvoAccountBridge::Session> TrelvoAccountBridge::currentSession() const
{
    // Any manager state other than SignedIn gives no session.
    const auto *signedIn = std::get_if<trelvo::TrelvoAccountManager::SignedIn>(&m_manager->state());
    if (!signedIn)
        return std::nullopt;
    // The manager's door to the stored item: it reads the item on every call and also serves a
    // rotated session that the keychain has not accepted yet.
    const auto stored = m_manager->currentStoredSession();
    if (!stored)
        return std::nullopt;
    // The token comes from storage, while the id and e-mail come from the signed-in state.
    return Session { stored->tas, signedIn->account.trelvoAccountId.raw(), signedIn->account.emailPrimary };
}

QCoro::Task<std::optional<trelvo::TrelvoAccount>> TrelvoAccountBridge::restore()
{
    // The bridge may be destroyed during the await; self turns null if so, and nothing is touched
    // afterwards.
    QPointer<TrelvoAccountBridge> self(this);
    trelvo::TrelvoAccountManager *manager = m_manager.get();
    // true asks the library for the forced online check.
    std::optional<trelvo::TrelvoAccount> account = co_await manager->restore(true);
    // No account, or a bridge gone meanwhile, returns without raising the flag.
    if (!account || !self)
        co_return account;
    setDidJustRestore(true);
    // A second successful restore restarts the lifetime instead of letting an older timer clear
    // the flag early.
    m_scheduler.cancel(m_resetTimer);
    m_resetTimer = m_scheduler.after(didJustRestoreLifetime, [self]() {
        if (self)
            self->setDidJustRestore(false);
    });
    co_return account;
}

void TrelvoAccountBridge::setDidJustRestore(bool value)
{
    // Emitting only on change keeps listeners such as the toast from reacting to repeated writes.
    if (m_didJustRestore == value)
        return;
    m_didJustRestore = value;
    Q_EMIT didJustRestoreChanged();
}

} // namespace quorvane
