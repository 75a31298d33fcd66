/*
 * Builds and swaps the onboarding pages and routes between the steps. The model's step is the
 * single source of truth: every move calls setStep, whose stepChanged signal resizes the host
 * window and replaces the page. Pages report back through the callbacks handed to them (sign-in
 * and consent into routePostAuth, permissions into complete), and those walk sign-in, permissions,
 * practice, skipping any step with nothing to do. The end of the flow lives in a self-contained
 * closure so it fires at most once, even after the view is destroyed.
 */
#include "Quorvane/onboarding/views/LoginFirstFlowView.h"

#include "Quorvane/diagnostics/Log.h"
#include "Quorvane/dictation/PermissionsService.h"
#include "Quorvane/onboarding/LoginFirstFlowModel.h"
#include "Quorvane/onboarding/views/OnboardingPermissionsView.h"
#include "Quorvane/onboarding/views/OnboardingSignIn.h"
#include "Quorvane/onboarding/views/OnboardingSignInPage.h"
#include "Quorvane/onboarding/views/RecordOnceDemoView.h"
#include "Quorvane/onboarding/views/SIWAConsentConfirmView.h"
#include "Quorvane/ui/Theme.h"
#include "platform/Defaults.h"

#include <QVBoxLayout>

#include <memory>

namespace quorvane {

namespace {

using Status = PermissionsService::Status;

QString stepName(LoginFirstStep step)
{
    switch (step) {
    case LoginFirstStep::signIn:
        return QStringLiteral("signIn");
    case LoginFirstStep::consentConfirm:
        return QStringLiteral("consentConfirm");
    case LoginFirstStep::permissions:
        return QStringLiteral("permissions");
    case LoginFirstStep::recordDemo:
        return QStringLiteral("recordDemo");
    }
    // An enum value outside the cases gets an empty name in the log.
    return {};
}

} // namespace

LoginFirstFlowView::LoginFirstFlowView(
    LoginFirstStep initialStep, OnboardingHostHooks hooks, OnboardingServices services, QWidget *parent)
    : OnboardingContent(parent)
    , m_hooks(std::move(hooks))
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("loginFirstFlow"));
    Theme::apply(this);
    // Window colour plus auto-fill is what paints the coal background behind every page.
    QPalette coal = palette();
    coal.setColor(QPalette::Window, m_hooks.coal);
    setPalette(coal);
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_model = new LoginFirstFlowModel(initialStep, this);
    m_signIn = new OnboardingSignIn(
        *m_model, m_services, m_hooks.hostWindow, [this]() { routePostAuth(); }, this);
    // The page swap is driven only by this signal, so a setStep to the current step keeps the page
    // as it is.
    connect(m_model, &LoginFirstFlowModel::stepChanged, this, &LoginFirstFlowView::stepChanged);

    // The flag is shared by every copy of the closure, so whichever copy runs first completes and
    // any later call returns at once.
    auto completed = std::make_shared<bool>(false);
    m_finishRecordDemo = [services = m_services, onComplete = m_hooks.onComplete, completed]() {
        // Skip, the practice's pause and a flow that finds the practice done all end here; the
        // host closes its window once.
        if (std::exchange(*completed, true))
            return;
        if (services.defaults)
            services.defaults->setValue(LoginFirstFlowModel::hasCompletedRecordDemoKey, true);
        services.trackEvent(
            QStringLiteral("onboarding_completed"), { { QStringLiteral("method"), QStringLiteral("login_first") } });
        if (onComplete)
            onComplete();
    };

    // Called directly because the model already starts at initialStep and so never emits
    // stepChanged for it.
    showPage(initialStep);
}

LoginFirstFlowView::~LoginFirstFlowView() = default;

OnboardingContentFactory LoginFirstFlowView::factory(std::function<OnboardingServices()> services)
{
    return [services = std::move(services)](
               LoginFirstStep initialStep, OnboardingHostHooks hooks, QWidget *parent) -> OnboardingContent * {
        // An empty services factory gives a struct with everything absent, so every fallback of
        // OnboardingServices applies.
        return new LoginFirstFlowView(
            initialStep, std::move(hooks), services ? services() : OnboardingServices {}, parent);
    };
}

LoginFirstStep LoginFirstFlowView::step() const
{
    return m_model->step();
}

void LoginFirstFlowView::showStep(LoginFirstStep step)
{
    m_model->setStep(step);
    // The error is cleared even when the step is unchanged, so re-showing sign-in drops a stale
    // error.
    m_model->setErrorMessage(std::nullopt);
}

void LoginFirstFlowView::stepChanged(LoginFirstStep step)
{
    // Leaving sign-in resets the flag, so the next visit sends "login_screen_shown" again.
    if (step != LoginFirstStep::signIn)
        m_didShowLogin = false;
    if (m_hooks.resizeHostWindow)
        m_hooks.resizeHostWindow(step);
    showPage(step);
}

void LoginFirstFlowView::showPage(LoginFirstStep step)
{
    // The field is cleared before the old page goes; deleteLater defers its destruction because
    // the call that led here may still be running inside that page's own callback.
    if (QWidget *old = std::exchange(m_page, nullptr)) {
        // Leaving a page is its disappearance: polling stops, the practice leaves its test mode.
        old->hide();
        old->deleteLater();
    }
    // A support request can then tell how far the user got.
    Log::info(QStringLiteral("onboarding"), QStringLiteral("onboarding: showing step %1").arg(stepName(step)));
    m_page = makePage(step);
    layout()->addWidget(m_page);
    m_page->show();
}

QWidget *LoginFirstFlowView::makePage(LoginFirstStep step)
{
    switch (step) {
    case LoginFirstStep::signIn:
        return new OnboardingSignInPage(
            *m_signIn, *m_model, m_services, m_hooks.appName, [this]() { loginScreenShown(); }, this);
    case LoginFirstStep::consentConfirm:
        return new SIWAConsentConfirmView(
            m_services, [this]() { routePostAuth(); }, this);
    case LoginFirstStep::permissions:
        return new OnboardingPermissionsView(
            m_services, m_hooks.appName, [this]() { complete(); }, this);
    case LoginFirstStep::recordDemo:
        // The page gets the shared finishing closure, not this view, so its pause can end the flow
        // even if the view is gone by then.
        return new RecordOnceDemoView(m_services, m_finishRecordDemo, practiceDwell, this);
    }
    // Fallback for an unknown step, so the layout still holds a page.
    return new QWidget(this);
}

void LoginFirstFlowView::loginScreenShown()
{
    // The event goes out once per visit of the sign-in step, however often the page reports being
    // shown.
    if (!m_didShowLogin) {
        m_didShowLogin = true;
        m_services.trackEvent(QStringLiteral("login_screen_shown"));
    }
    // A sign-in left waiting in the browser on an earlier visit is abandoned.
    m_signIn->cancelPendingSignIn();
}

void LoginFirstFlowView::routePostAuth()
{
    advanceToPermissionsOrComplete();
}

void LoginFirstFlowView::advanceToPermissionsOrComplete()
{
    PermissionsService *permissions = m_services.permissions;
    // With no permissions service the permissions step is always shown; otherwise statuses are
    // refreshed first so a grant made outside the app is seen.
    if (permissions) {
        permissions->refresh();
        if (permissions->microphone() == Status::granted && permissions->inputMonitoring() == Status::granted
            && !permissions->needsRelaunchForInputMonitoring()) {
            complete();
            return;
        }
    }
    m_model->setStep(LoginFirstStep::permissions);
    m_model->setErrorMessage(std::nullopt);
}

void LoginFirstFlowView::complete()
{
    PermissionsService *permissions = m_services.permissions;
    // A restart happens only when both permissions are granted and the keyboard grant still needs
    // one; any other case moves on to the practice.
    if (permissions && permissions->needsRelaunchForInputMonitoring() && permissions->microphone() == Status::granted
        && permissions->inputMonitoring() == Status::granted) {
        // The new instance resumes the flow through the launch routing.
        permissions->relaunchApp();
        return;
    }
    advanceToRecordDemoOrFinish();
}

void LoginFirstFlowView::advanceToRecordDemoOrFinish()
{
    // Without defaults the practice never counts as done, so it is always shown.
    if (m_services.defaults && m_services.defaults->boolValue(LoginFirstFlowModel::hasCompletedRecordDemoKey)) {
        finishRecordDemo();
        return;
    }
    // Dictation is armed with presentAlert true before the practice page appears; an empty hook
    // calls nothing.
    if (m_services.startOrchestrator)
        m_services.startOrchestrator(true);
    m_model->setStep(LoginFirstStep::recordDemo);
    m_model->setErrorMessage(std::nullopt);
}

void LoginFirstFlowView::finishRecordDemo()
{
    // A copy: the host's completion may destroy this view.
    std::function<void()> finish = m_finishRecordDemo;
    finish();
}

} // namespace quorvane
