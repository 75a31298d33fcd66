#pragma once

#include "Quorvane/onboarding/views/OnboardingContent.h"
#include "Quorvane/settings/SettingsServices.h"
#include "Quorvane/shell/LaunchWindows.h"
#include "platform/Scheduler.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace trelvo {
class TrelvoAccountDataStorage;
}

namespace quorvane {

namespace platform {
class ActivationPolicy;
class Defaults;
class Screens;
class SystemLog;
} // namespace platform

class OnboardingWindow;
class SettingsWindow;

/// The application's two ordinary windows, each built on demand and existing at most once: the
/// Settings window (kept when closed and shown again as it was) and the first-run onboarding
/// window. While one is shown the application presents itself as an ordinary one; closing the
/// Settings window returns it to tray-only when no other ordinary window is shown, closing or
/// finishing onboarding at once. Closing either cancels a browser sign-in still waiting for its
/// redirect. Also the reset, which signs out, clears the stored account and the local data and
/// starts onboarding again. Main thread only.
class AppWindows : public QObject, public LaunchWindows
{
    Q_OBJECT
public:
    struct Dependencies {
        /// The panes' services as they are now; read when a window is built. The Settings window is
        /// refused while one of the shared services is missing.
        std::function<SettingsServices()> settingsServices;
        platform::ActivationPolicy *activationPolicy = nullptr;
        platform::Screens *screens = nullptr;
        platform::Scheduler *scheduler = nullptr;
        platform::SystemLog *systemLog = nullptr;
        platform::Defaults *defaults = nullptr;
        /// The account library's store for this app, from which the reset deletes the account items.
        std::shared_ptr<trelvo::TrelvoAccountDataStorage> accountStorage;
        /// Clears the local data the reset removes besides the account (`LocalDataReset::run`).
        std::function<void()> clearLocalData;
        /// Makes the onboarding content; without it onboarding is not available, and a request to
        /// show it arms dictation and opens the status window instead.
        OnboardingContentFactory makeOnboardingContent;
        /// Brings a shown onboarding window's application forward (regular policy, activated).
        std::function<void()> promoteForWindow;
        std::function<void(bool presentAlert)> startOrchestratorIfPossible;
        std::function<void()> checkAppTranslocation;
        std::function<void()> openStatusWindow;
        /// Opens the status window only where the desktop has no tray.
        std::function<void()> openStatusWindowIfNoTray;
        std::function<void()> quit;
        /// Whether a visible ordinary window (not a panel or popup) is shown; the application's
        /// widgets when empty.
        std::function<bool()> hasOrdinaryWindow;
        /// Records a product-analytics event; the product analytics when empty.
        std::function<void(const QString &event)> track;
        /// How long the reset waits for the sign-out's revocation before it clears the account anyway.
        platform::Duration signOutWait = std::chrono::seconds(3);
    };

    static inline const QString hasCompletedOnboardingKey = QStringLiteral("hasCompletedOnboarding");
    static inline const QString resetMessage = QStringLiteral("Reset & clear local data invoked from Settings.");
    static constexpr platform::Duration statusWindowDelay { 400 };

    explicit AppWindows(Dependencies deps, QObject *parent = nullptr);
    ~AppWindows() override;

    // LaunchWindows
    void presentSettings() override;
    void presentLoginFirstFlow(LoginFirstStep step) override;
    [[nodiscard]] QWidget *onboardingWindow() const override;
    void openStatusWindow() override;
    void openStatusWindowIfNoTray() override;

    [[nodiscard]] SettingsWindow *settingsWindow() const;
    [[nodiscard]] OnboardingContent *flowModel() const;

    /// Marks onboarding as done, arms dictation with its alerts and checks the application's location.
    void completeOnboarding();
    /// Closes and forgets the onboarding window without its close handling.
    void finishOnboardingWindow();
    /// Signs out (waiting for the revocation, at most `signOutWait`), deletes the account items,
    /// clears the local data and the onboarding mark, closes both windows and opens onboarding at
    /// its sign-in step.
    QCoro::Task<> resetAndShowOnboarding();
    [[nodiscard]] bool isResetting() const { return m_resetting; }

    /// Sizes the onboarding window for `step` on its screen, centred there when the size changes,
    /// and titles it for the step.
    static void resizeFlowWindow(QWidget *window, LoginFirstStep step, const platform::Screens &screens);

private:
    void settingsLog(const QString &text, bool error = false);
    [[nodiscard]] bool refuseWithoutServices(const SettingsServices &services);
    void ensureSettingsWindowVisible(QWidget *window, bool forceCenter);
    void observeSettingsWindowClose(SettingsWindow *window);
    void restoreAccessoryPolicyIfIdle();
    void cancelPendingSignIn();
    void onboardingClosed(const QPointer<OnboardingWindow> &closed);
    void dropOnboardingWindow();
    void dropSettingsWindow();
    [[nodiscard]] bool hasOrdinaryWindow() const;

    Dependencies m_deps;
    QPointer<SettingsWindow> m_settingsWindow;
    QMetaObject::Connection m_settingsWindowCloseObserver;
    QPointer<OnboardingWindow> m_onboardingWindow;
    QMetaObject::Connection m_windowCloseObserver;
    bool m_resetting = false;
};

} // namespace quorvane
