#pragma once

#include "Quorvane/onboarding/OnboardingServices.h"
#include "Quorvane/onboarding/views/OnboardingContent.h"
#include "platform/Clock.h"

#include <functional>

namespace quorvane {

class LoginFirstFlowModel;
class OnboardingSignIn;

/// The onboarding window's content: one page per step (sign-in, consent after a new Apple
/// account, permissions, practice) on the coal background, and the moves between them. Every
/// step after sign-in is skipped when it has nothing to do; the flow tells the host once when
/// it is finished (`onComplete`) and asks it to size and title its window at each step change.
class LoginFirstFlowView : public OnboardingContent
{
    Q_OBJECT
public:
    static constexpr platform::Duration practiceDwell { 1600 };

    LoginFirstFlowView(
        LoginFirstStep initialStep, OnboardingHostHooks hooks, OnboardingServices services, QWidget *parent = nullptr);
    ~LoginFirstFlowView() override;

    /// The factory the window host takes; `services` is read each time a window is built.
    [[nodiscard]] static OnboardingContentFactory factory(std::function<OnboardingServices()> services);

    [[nodiscard]] LoginFirstStep step() const override;
    void showStep(LoginFirstStep step) override;

    [[nodiscard]] LoginFirstFlowModel &model() const { return *m_model; }
    [[nodiscard]] OnboardingSignIn &signIn() const { return *m_signIn; }
    /// The page of the current step.
    [[nodiscard]] QWidget *page() const { return m_page; }
    /// "login_screen_shown" was sent for the current visit of the sign-in step.
    [[nodiscard]] bool didShowLogin() const { return m_didShowLogin; }

    /// After a sign-in without a new Apple account, and after the consent step.
    void routePostAuth();
    /// Skips the permissions step when both permissions are granted and no restart is needed.
    void advanceToPermissionsOrComplete();
    /// Restarts the app when a fresh keyboard grant needs it; otherwise on to the practice.
    void complete();
    /// Skips the practice when it was done once; otherwise arms dictation and shows it.
    void advanceToRecordDemoOrFinish();
    /// Marks the practice done, records the completion and tells the host, once per flow.
    void finishRecordDemo();

private:
    void stepChanged(LoginFirstStep step);
    void showPage(LoginFirstStep step);
    QWidget *makePage(LoginFirstStep step);
    void loginScreenShown();

    OnboardingHostHooks m_hooks;
    OnboardingServices m_services;
    LoginFirstFlowModel *m_model = nullptr;
    OnboardingSignIn *m_signIn = nullptr;
    QWidget *m_page = nullptr;
    bool m_didShowLogin = false;
    /// Holds only values, so the practice's pause can end the flow after the view is gone.
    std::function<void()> m_finishRecordDemo;
};

} // namespace quorvane
