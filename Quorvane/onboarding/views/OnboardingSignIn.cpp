#include "Quorvane/onboarding/views/OnboardingSignIn.h"

#include "Quorvane/account/AccountSessionService.h"
#include "Quorvane/account/AuthError.h"
#include "Quorvane/account/TrelvoAccountBridge.h"
#include "Quorvane/diagnostics/Log.h"
#include "Quorvane/onboarding/LoginFirstFlowModel.h"
#include "TrelvoAccount/client/TrelvoError.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace quorvane {

namespace {

using Hint = trelvo::OAuthDriver::ProviderHint;
using Phase = trelvo::TrelvoSignInScreen::Phase;

const QString nativeTransport = QStringLiteral("siwa_native");

QVariantMap nativeProperties()
{
    return { { QStringLiteral("transport"), nativeTransport },
        { QStringLiteral("provider_hint"), QStringLiteral("apple") } };
}

} // namespace

OnboardingSignIn::OnboardingSignIn(LoginFirstFlowModel &model, OnboardingServices services,
    std::function<QWidget *()> hostWindow, std::function<void()> routePostAuth, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_services(std::move(services))
    , m_hostWindow(std::move(hostWindow))
    , m_routePostAuth(std::move(routePostAuth))
{
    // Each step starts afresh: an account counts only when published while the sign-in step shows.
    connect(&m_model, &LoginFirstFlowModel::stepChanged, this, [this]() { m_signedInSinceShown = false; });
    TrelvoAccountBridge *bridge = m_services.bridge;
    if (!bridge)
        return;
    // The manager publishes on the main thread. Its first call carries the state that stands now,
    // which no sign-in of this visit made: during a sign-out the state still names the account
    // being signed out until the revoke is answered.
    auto standing = std::make_shared<bool>(true);
    m_accountState = std::make_unique<trelvo::TrelvoAccountManager::StateSubscription>(
        bridge->manager().onStateChange([this, standing](const trelvo::TrelvoAccountManager::State &state) {
            if (std::exchange(*standing, false))
                return;
            if (std::holds_alternative<trelvo::TrelvoAccountManager::SignedOut>(state)) {
                m_signedInSinceShown = false;
                return;
            }
            if (!std::holds_alternative<trelvo::TrelvoAccountManager::SignedIn>(state)
                || m_model.step() != LoginFirstStep::signIn)
                return;
            m_signedInSinceShown = true;
            // On a later turn: the sign-in that published goes on first (the step's own one moves the
            // flow itself), and moving on may end the flow and its window.
            QMetaObject::invokeMethod(this, &OnboardingSignIn::followSignInElsewhere, Qt::QueuedConnection);
        }));
}

OnboardingSignIn::~OnboardingSignIn() = default;

void OnboardingSignIn::followSignInElsewhere()
{
    if (!m_signedInSinceShown || m_model.step() != LoginFirstStep::signIn || m_model.isWorking())
        return;
    TrelvoAccountBridge *bridge = m_services.bridge;
    // A sign-out began meanwhile: the account is on its way out, the step stays.
    if (!bridge || !bridge->manager().signedInAccount())
        return;
    m_signedInSinceShown = false;
    if (m_routePostAuth)
        m_routePostAuth();
}

AccountSessionService &OnboardingSignIn::session() const
{
    return m_services.session ? *m_services.session : AccountSessionService::shared();
}

void OnboardingSignIn::signIn(Hint provider)
{
    if (m_model.isWorking())
        return;
    m_model.setErrorMessage(std::nullopt);
    m_model.setWorking(true);
    (void)run(provider);
}

QWindow *OnboardingSignIn::nativeAppleAnchor() const
{
    // Where the system has no native sheet, the Apple button signs in through the browser, as
    // when no window could anchor the sheet.
    TrelvoAccountBridge *bridge = m_services.bridge;
    if (!bridge || !bridge->manager().isNativeAppleSignInAvailable())
        return nullptr;
    QWidget *window = m_hostWindow ? m_hostWindow() : nullptr;
    if (!window)
        window = QApplication::activeWindow();
    return window ? window->window()->windowHandle() : nullptr;
}

QCoro::Task<> OnboardingSignIn::run(Hint provider)
{
    QPointer<OnboardingSignIn> self(this);
    std::exception_ptr failure;

    QWindow *anchor = provider == Hint::apple ? nativeAppleAnchor() : nullptr;
    if (anchor) {
        QPointer<TrelvoAccountBridge> bridge = m_services.bridge;
        m_services.trackEvent(QStringLiteral("auth_started"), nativeProperties());
        bool fallBack = false;
        bool cancelled = false;
        try {
            (void)co_await bridge->manager().signInWithApple(anchor);
        } catch (const trelvo::TrelvoError &error) {
            if (error == trelvo::TrelvoError::authorizationCancelled()) {
                cancelled = true;
            } else {
                fallBack = true;
                if (self) {
                    QVariantMap properties = nativeProperties();
                    properties.insert(QStringLiteral("reason"), AuthError::rendering(error));
                    m_services.trackEvent(QStringLiteral("auth_failed"), properties);
                }
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (cancelled) {
            m_model.setWorking(false);
            // Overtaken by a sign-in made elsewhere, or cancelled by the user after one: it counts.
            QMetaObject::invokeMethod(this, &OnboardingSignIn::followSignInElsewhere, Qt::QueuedConnection);
            co_return;
        }
        if (failure) {
            handleError(failure);
            co_return;
        }
        if (!fallBack) {
            QVariantMap properties = nativeProperties();
            if (bridge) {
                if (const std::optional<bool> isNew = bridge->manager().lastAppleSignInIsNewUser())
                    properties.insert(QStringLiteral("is_new_user"), *isNew);
            }
            m_services.trackEvent(QStringLiteral("auth_completed"), properties);
            afterSignIn(provider, true);
            m_model.setWorking(false);
            co_return;
        }
    }

    try {
        (void)co_await session().signIn(provider);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        handleError(failure);
        co_return;
    }
    afterSignIn(provider, false);
    m_model.setWorking(false);
}

void OnboardingSignIn::afterSignIn(Hint provider, bool viaNativeApple)
{
    m_services.trackEvent(QStringLiteral("sign_in_completed"),
        { { QStringLiteral("provider"), trelvo::OAuthDriver::rawValue(provider) } });
    // The manager keeps the answer of its last native Apple sign-in for the rest of the process;
    // after a sign-out and another kind of sign-in it would describe an earlier account.
    TrelvoAccountBridge *bridge = m_services.bridge;
    if (viaNativeApple && bridge && bridge->manager().lastAppleSignInIsNewUser() == true) {
        m_model.setStep(LoginFirstStep::consentConfirm);
        m_model.setErrorMessage(std::nullopt);
        return;
    }
    if (m_routePostAuth)
        m_routePostAuth();
}

void OnboardingSignIn::handleError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AuthError &authError) {
        if (authError.kind() != AuthError::Kind::authCancelled)
            m_model.setErrorMessage(friendlyError(error));
    } catch (const trelvo::TrelvoError &trelvoError) {
        if (trelvoError != trelvo::TrelvoError::authorizationCancelled())
            m_model.setErrorMessage(friendlyError(error));
    } catch (const std::exception &other) {
        m_model.setErrorMessage(friendlyError(error));
        Log::warn(QStringLiteral("auth"), QStringLiteral("signIn: unexpected error on sign-in path"),
            ErrorInfo { QStringLiteral("std::exception"), QString::fromUtf8(other.what()) });
    } catch (...) {
        m_model.setErrorMessage(friendlyError(error));
        Log::warn(QStringLiteral("auth"), QStringLiteral("signIn: unexpected error on sign-in path"),
            ErrorInfo { QStringLiteral("unknown"), QString() });
    }
    m_model.setWorking(false);
    // A sign-in made elsewhere (which overtakes this one) while this one ran still counts.
    QMetaObject::invokeMethod(this, &OnboardingSignIn::followSignInElsewhere, Qt::QueuedConnection);
}

void OnboardingSignIn::cancelPendingSignIn()
{
    if (TrelvoAccountBridge *bridge = session().bridge())
        (void)bridge->manager().cancelSignIn();
}

void OnboardingSignIn::retry()
{
    m_model.setErrorMessage(std::nullopt);
    // The network is read, not observed: clearing an absent message changes nothing, so the
    // screen is told to look again, and leaves the offline card once the network is back.
    Q_EMIT phaseInvalidated();
}

Phase OnboardingSignIn::phase() const
{
    if (m_model.isWorking())
        return Phase::busy();
    if (!m_services.isOnline())
        return Phase::offline();
    if (const std::optional<QString> &message = m_model.errorMessage())
        return Phase::error(*message);
    return Phase::ready();
}

QString OnboardingSignIn::friendlyError(const QString &description, bool hasOwnDescription)
{
    const QString lower = description.toLower();
    if (lower.contains(QLatin1String("cancel")))
        return cancelledMessage;
    if (lower.contains(QLatin1String("network")) || lower.contains(QLatin1String("offline")))
        return networkMessage;
    if (hasOwnDescription && !description.isEmpty())
        return description;
    return genericMessage;
}

QString OnboardingSignIn::friendlyError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AuthError &authError) {
        return friendlyError(authError.errorDescription(), true);
    } catch (const trelvo::TrelvoError &trelvoError) {
        return friendlyError(trelvoError.description(), true);
    } catch (const std::exception &other) {
        return friendlyError(QString::fromUtf8(other.what()), false);
    } catch (...) {
        return friendlyError(QString(), false);
    }
}

} // namespace quorvane
