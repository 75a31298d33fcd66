#pragma once

#include "Quorvane/onboarding/OnboardingServices.h"
#include "TrelvoAccount/signin/OAuthDriver.h"
#include "TrelvoAccount/signin/TrelvoAccountManager.h"
#include "TrelvoAccount/signin/ui/TrelvoSignInScreen.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <exception>
#include <functional>
#include <memory>

class QWidget;
class QWindow;

namespace quorvane {

class AccountSessionService;
class LoginFirstFlowModel;

/// The onboarding's sign-in: runs the sign-in the user picks (a native Apple sign-in where the
/// system has one and a window can anchor it, else the browser), turns failures into one short
/// message in the model, sends the sign-in analytics and moves the flow on: to the consent step
/// after a native Apple sign-in that created the account, otherwise along `routePostAuth`.
///
/// A sign-in completed elsewhere (Settings › Account) while the sign-in step is shown moves the
/// flow on along `routePostAuth` as well, without the onboarding's own sign-in events: what
/// counts is an account published after the step was shown, not one a sign-out leaves standing
/// while its revoke is out.
class OnboardingSignIn : public QObject
{
    Q_OBJECT
public:
    /// `hostWindow` gives the onboarding window; `routePostAuth` continues the flow.
    OnboardingSignIn(LoginFirstFlowModel &model, OnboardingServices services, std::function<QWidget *()> hostWindow,
        std::function<void()> routePostAuth, QObject *parent = nullptr);
    ~OnboardingSignIn() override;

    /// Starts a sign-in with `provider` and returns at once; ignored while one is in flight.
    void signIn(trelvo::OAuthDriver::ProviderHint provider);
    /// Cancels a browser sign-in that waits for its redirect; it then ends quietly.
    void cancelPendingSignIn();
    /// The offline card's Retry: clears the message and looks at the network again.
    void retry();
    /// What the sign-in screen shows now (the network is read, not observed).
    [[nodiscard]] trelvo::TrelvoSignInScreen::Phase phase() const;

    /// The text shown for a failure whose user-facing description is `description`;
    /// `hasOwnDescription` tells whether the error supplies that text itself.
    [[nodiscard]] static QString friendlyError(const QString &description, bool hasOwnDescription);
    /// `friendlyError` of a thrown error.
    [[nodiscard]] static QString friendlyError(const std::exception_ptr &error);

    static inline const QString cancelledMessage = QStringLiteral("Sign-in was cancelled. Try again.");
    static inline const QString networkMessage
        = QStringLiteral("Can't reach the network. Check your connection and try again.");
    static inline const QString genericMessage = QStringLiteral("Something went wrong. Please try again.");

Q_SIGNALS:
    /// The phase may differ although the model did not change (Retry).
    void phaseInvalidated();

private:
    QCoro::Task<> run(trelvo::OAuthDriver::ProviderHint provider);
    /// The common end of a successful sign-in. Only the native Apple sign-in that just succeeded
    /// may send the user to the consent step.
    void afterSignIn(trelvo::OAuthDriver::ProviderHint provider, bool viaNativeApple);
    void handleError(const std::exception_ptr &error);
    [[nodiscard]] QWindow *nativeAppleAnchor() const;
    [[nodiscard]] AccountSessionService &session() const;
    /// Moves on after a sign-in completed elsewhere while the sign-in step is shown, once no
    /// sign-in of the step's own is running (that one moves the flow on itself when it succeeds).
    void followSignInElsewhere();

    LoginFirstFlowModel &m_model;
    OnboardingServices m_services;
    std::function<QWidget *()> m_hostWindow;
    std::function<void()> m_routePostAuth;
    std::unique_ptr<trelvo::TrelvoAccountManager::StateSubscription> m_accountState;
    /// An account was published since the sign-in step was last shown.
    bool m_signedInSinceShown = false;
};

} // namespace quorvane
