/*
 * Keeps the app's mirror of the signed-in account in step with the account library. attach
 * subscribes to the bridge manager's state changes and queues each state onto the main loop for
 * apply, which updates id, e-mail, analytics context and signals. attach also queues a launch
 * restore whose empty result sets the no-account flag. Sign-in, sign-out and renewal go through
 * the manager with analytics and logging around them, and headers are built from the bridge's live
 * session on each call. shared prefers an instance installed with setShared.
 */
#include "Quorvane/account/AccountSessionService.h"

#include "Quorvane/diagnostics/Analytics.h"
#include "Quorvane/diagnostics/AppServices.h"
#include "Quorvane/diagnostics/Log.h"
#include "TrelvoAccount/client/KeychainStorage.h"
#include "platform/Defaults.h"
#include "platform/HttpRequest.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

namespace quorvane {

namespace {

// Sent unchanged as the auth_transport property of every sign-in analytics event.
const QString kTransport = QStringLiteral("aswas");

// Set by setShared and cleared by that instance's destructor, so shared never hands out a
// destroyed installed service.
AccountSessionService *g_installed = nullptr;

ErrorInfo errorInfo(const trelvo::TrelvoError &error)
{
    return ErrorInfo { QStringLiteral("TrelvoError"), error.description() };
}

ErrorInfo errorInfo(const std::exception &error)
{
    return ErrorInfo { QStringLiteral("Error"), QString::fromUtf8(error.what()) };
}

// Fills each empty hook with a forwarder to the product Analytics and leaves hooks the caller
// supplied in place.
AccountSessionService::AnalyticsHooks withDefaults(AccountSessionService::AnalyticsHooks hooks)
{
    if (!hooks.track)
        hooks.track = [](const QString &event, const QVariantMap &properties) { Analytics::track(event, properties); };
    if (!hooks.identify)
        hooks.identify = [](const QString &accountID) { Analytics::identify(accountID); };
    if (!hooks.configureAuthContext) {
        hooks.configureAuthContext = [](const std::optional<QString> &id, const std::optional<QString> &token) {
            Analytics::configureAuthContext(id, token);
        };
    }
    return hooks;
}

QString hintText(const std::optional<trelvo::OAuthDriver::ProviderHint> &provider)
{
    return provider ? trelvo::OAuthDriver::rawValue(*provider) : QStringLiteral("none");
}

} // namespace

AccountSessionService::AccountSessionService(Dependencies deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
{
    // Filled here so the rest of the class can call every hook and anchorWindow without null
    // checks.
    m_deps.analytics = withDefaults(std::move(m_deps.analytics));
    if (!m_deps.anchorWindow)
        m_deps.anchorWindow = &AccountSessionService::defaultAnchorWindow;

    // Earlier builds kept the account in settings and in their own keychain items; nothing
    // reads them any more.
    if (m_deps.defaults) {
        for (const QString &key : legacyDefaultsKeys)
            m_deps.defaults->remove(key);
    }
    if (m_deps.legacyKeychain) {
        for (const QString &item : legacyKeychainItems)
            m_deps.legacyKeychain->deleteData(item);
    }
}

AccountSessionService::~AccountSessionService()
{
    // Only clears the global while it still points here, so destroying a service that a later
    // setShared replaced leaves the newer one installed.
    if (g_installed == this)
        g_installed = nullptr;
}

AccountSessionService &AccountSessionService::shared()
{
    if (g_installed)
        return *g_installed;
    // Built once, on the first call with nothing installed, and kept after a service is installed;
    // setShared(nullptr) then returns to this one.
    static AccountSessionService *own = [] {
        Dependencies deps;
        deps.defaults = &AppServices::defaults();
        deps.legacyKeychain
            = std::make_shared<trelvo::KeychainStorage>(trelvo::KeychainStorage::withService(legacyKeychainService));
        // Lives as long as the process: callers hold it across the whole run.
        return new AccountSessionService(std::move(deps));
    }();
    return *own;
}

void AccountSessionService::setShared(AccountSessionService *service)
{
    g_installed = service;
}

// Order of preference: focused window, then the first visible top-level window, then any top-level
// window, so an app with only hidden windows still gets an anchor.
QWindow *AccountSessionService::defaultAnchorWindow()
{
    if (QWindow *focused = QGuiApplication::focusWindow())
        return focused;
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        if (window->isVisible())
            return window;
    }
    return windows.isEmpty() ? nullptr : windows.first();
}

void AccountSessionService::attach(TrelvoAccountBridge *bridge)
{
    // bridgeChanged fires only on a real change, but the subscription and restore below run again
    // when the same bridge is attached twice.
    if (m_bridge != bridge) {
        m_bridge = bridge;
        Q_EMIT bridgeChanged();
    }
    if (!bridge) {
        m_managerStateSubscription.reset();
        return;
    }
    // Each state is applied on a later turn of the main loop, in the order the states came. The
    // handler may be called on any thread: it only posts the state to the application object
    // (which outlives every service) and the weak reference is read on the main thread.
    QPointer<AccountSessionService> weak(this);
    auto subscription = bridge->manager().onStateChange([weak](const trelvo::TrelvoAccountManager::State &state) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, state]() {
                if (weak)
                    weak->apply(state);
            },
            Qt::QueuedConnection);
    });
    // Assigning releases any earlier subscription object, so only the latest bridge's states are
    // delivered.
    m_managerStateSubscription
        = std::make_unique<trelvo::TrelvoAccountManager::StateSubscription>(std::move(subscription));
    // Queued so attach returns before any restore work starts; the guarded pointer turns the
    // restore into a no-op for a bridge destroyed in the meantime.
    QMetaObject::invokeMethod(
        this, [this, target = QPointer<TrelvoAccountBridge>(bridge)]() { (void)runRestore(target); },
        Qt::QueuedConnection);
}

QCoro::Task<void> AccountSessionService::runRestore(QPointer<TrelvoAccountBridge> bridge)
{
    if (!bridge)
        co_return;
    // Checked before writing the flag, because the service may be destroyed while the restore is
    // suspended.
    QPointer<AccountSessionService> self(this);
    bool found = false;
    try {
        found = (co_await bridge->restore()).has_value();
    } catch (const trelvo::TrelvoError &error) {
        Log::error(category, QStringLiteral("Session restore failed during attach(bridge:)."), errorInfo(error));
    } catch (const std::exception &error) {
        Log::error(category, QStringLiteral("Session restore failed during attach(bridge:)."), errorInfo(error));
    }
    // A successful restore arrives through the state handler. A restore that a sign-in ended
    // comes back empty while the sign-in's account is in use: that is no missing account.
    if (self && !found && !(bridge && bridge->manager().signedInAccount()))
        m_restoreFoundNoAccount = true;
}

void AccountSessionService::apply(const trelvo::TrelvoAccountManager::State &state)
{
    using Manager = trelvo::TrelvoAccountManager;
    // The analytics auth context is refreshed on every signed-in state, even with id and e-mail
    // unchanged, so the current session token reaches it.
    if (const auto *signedIn = std::get_if<Manager::SignedIn>(&state)) {
        const QString id = signedIn->account.trelvoAccountId.raw();
        const QString mail = signedIn->account.emailPrimary;
        // Example: same id with a new e-mail makes changed true and newAccount false, so
        // accountStateChanged fires and accountSignedIn does not.
        const bool newAccount = m_trelvoAccountID != id;
        const bool changed = newAccount || m_email != mail;
        setTrelvoAccountID(id);
        setEmail(mail);
        const auto session = m_bridge ? m_bridge->currentSession() : std::nullopt;
        m_deps.analytics.configureAuthContext(id, session ? std::optional(session->tas) : std::nullopt);
        if (!changed)
            return;
        m_deps.analytics.identify(id);
        Q_EMIT accountStateChanged();
        if (newAccount)
            Q_EMIT accountSignedIn(id);
        return;
    }
    // An already signed-out mirror still resets the analytics context but emits no state change.
    if (std::holds_alternative<Manager::SignedOut>(state)) {
        const bool hadAccount = m_trelvoAccountID.has_value();
        setTrelvoAccountID(std::nullopt);
        setEmail(std::nullopt);
        m_deps.analytics.configureAuthContext(std::nullopt, std::nullopt);
        if (hadAccount)
            Q_EMIT accountStateChanged();
    }
    // signingIn and failed change nothing here: a failure reaches the caller of signIn.
}

void AccountSessionService::setTrelvoAccountID(const std::optional<QString> &value)
{
    if (m_trelvoAccountID == value)
        return;
    m_trelvoAccountID = value;
    Q_EMIT trelvoAccountIDChanged();
}

void AccountSessionService::setEmail(const std::optional<QString> &value)
{
    if (m_email == value)
        return;
    m_email = value;
    Q_EMIT emailChanged();
}

QCoro::Task<bool> AccountSessionService::signIn(std::optional<trelvo::OAuthDriver::ProviderHint> provider)
{
    // After the await only locals are used (this bridge copy, the copied hooks, hint), never
    // members.
    QPointer<TrelvoAccountBridge> bridge = m_bridge;
    if (!bridge)
        throw AuthError::unavailable();
    // Both unavailability checks throw before any analytics event, so auth_started is recorded
    // only for attempts handed to the manager.
    QWindow *window = m_deps.anchorWindow();
    if (!window)
        throw AuthError::unavailable();

    const QString hint = hintText(provider);
    // The analytics hooks outlive a service destroyed while the browser is open.
    const AnalyticsHooks analytics = m_deps.analytics;
    analytics.track(QStringLiteral("auth_started"),
        { { QStringLiteral("source"), QStringLiteral("browser_auth") },
            { QStringLiteral("auth_transport"), kTransport }, { QStringLiteral("provider_hint"), hint } });

    // Captures locals of this coroutine frame by reference and is only called within the frame.
    const auto failed = [&analytics, &hint](const QString &reason) {
        analytics.track(QStringLiteral("auth_failed"),
            { { QStringLiteral("reason"), reason }, { QStringLiteral("auth_transport"), kTransport },
                { QStringLiteral("provider_hint"), hint } });
    };
    try {
        (void)co_await bridge->manager().signIn(window, provider, std::nullopt);
    } catch (const trelvo::TrelvoError &error) {
        // Cancellation is tracked with reason cancelled and logged at info level, then surfaces as
        // authCancelled, which callers show no message for.
        if (error == trelvo::TrelvoError::authorizationCancelled()) {
            failed(QStringLiteral("cancelled"));
            Log::info(category,
                QStringLiteral("Sign-in cancelled by user (provider=%1, transport=%2).").arg(hint, kTransport));
            throw AuthError::authCancelled();
        }
        // The rendering gives analytics and the log the case and values, e.g. serverError(status:
        // 500, code: nil); the user sees only the description.
        const QString rendering = AuthError::rendering(error);
        failed(rendering);
        Log::error(category,
            QStringLiteral("Sign-in failed (provider=%1, transport=%2): %3").arg(hint, kTransport, rendering),
            errorInfo(error));
        throw AuthError::custom(error.description());
    } catch (const std::exception &error) {
        failed(QString::fromUtf8(error.what()));
        Log::error(category, QStringLiteral("Sign-in failed (provider=%1, transport=%2).").arg(hint, kTransport),
            errorInfo(error));
        throw;
    }
    analytics.track(QStringLiteral("auth_completed"),
        { { QStringLiteral("platform"), QStringLiteral("macos") }, { QStringLiteral("auth_transport"), kTransport },
            { QStringLiteral("provider_hint"), hint } });
    co_return true;
}

void AccountSessionService::signOut()
{
    (void)signOutAndWait();
}

QCoro::Task<void> AccountSessionService::signOutAndWait()
{
    QPointer<AccountSessionService> self(this);
    QPointer<TrelvoAccountBridge> bridge = m_bridge;
    if (bridge) {
        // A failing library sign-out is only logged; accountStateChanged is emitted either way,
        // even with no bridge attached.
        try {
            co_await bridge->manager().signOut();
        } catch (const std::exception &error) {
            Log::warn(category, QStringLiteral("signOut: bridge sign-out error (proceeding with local clear)"),
                errorInfo(error));
        }
    }
    if (self)
        Q_EMIT self->accountStateChanged();
}

// Both renewal calls return false without a bridge; errors from the manager are not caught here.
QCoro::Task<bool> AccountSessionService::refreshSessionIfExpiring()
{
    QPointer<TrelvoAccountBridge> bridge = m_bridge;
    if (!bridge)
        co_return false;
    co_return co_await bridge->manager().refreshSessionIfExpiring();
}

QCoro::Task<bool> AccountSessionService::recoverRejectedSession()
{
    QPointer<TrelvoAccountBridge> bridge = m_bridge;
    if (!bridge)
        co_return false;
    co_return co_await bridge->manager().recoverRejectedSession();
}

// Read from the bridge's live session rather than the mirrored fields, which only change once a
// queued state has been applied.
AuthorizationHeaders AccountSessionService::authorizationHeaders() const
{
    if (!m_bridge)
        return {};
    const auto session = m_bridge->currentSession();
    if (!session)
        return {};
    return {
        { QStringLiteral("Authorization"), QStringLiteral("Bearer ") + session->tas },
        { QStringLiteral("X-Trelvo-Account-Id"), session->accountID },
        { QStringLiteral("X-Trelvo-App"), QStringLiteral("quorvane") },
        { QStringLiteral("X-Trelvo-Platform"), QStringLiteral("macos") },
    };
}

bool AccountSessionService::applyAuthorization(platform::HttpRequest &request) const
{
    const AuthorizationHeaders headers = authorizationHeaders();
    if (headers.isEmpty())
        return false;
    // Each name is removed case-insensitively before being appended, so the request ends with
    // exactly one copy of it, at the end.
    for (const auto &[name, value] : headers) {
        const QByteArray rawName = name.toUtf8();
        request.headers.removeIf(
            [&rawName](const auto &header) { return header.first.compare(rawName, Qt::CaseInsensitive) == 0; });
        request.headers.append({ rawName, value.toUtf8() });
    }
    request.carriesCredentials = true;
    return true;
}

} // namespace quorvane
