/*
 * Builds the sign-in step's page around the account library's sign-in screen and passes its
 * provider, cancel and retry taps to the OnboardingSignIn it was given. It redraws the screen's
 * phase on each show, when the model's working flag or error message changes, and when the sign-in
 * emits phaseInvalidated. The page keeps only a reference to that sign-in object, so the object
 * must outlive the page.
 */
#include "Quorvane/onboarding/views/OnboardingSignInPage.h"

#include "Quorvane/onboarding/LoginFirstFlowModel.h"
#include "Quorvane/onboarding/OnboardingServices.h"
#include "Quorvane/onboarding/views/OnboardingSignIn.h"
#include "Quorvane/ui/Theme.h"
#include "TrelvoAccount/signin/ui/TrelvoSignInScreen.h"

#include <QShowEvent>
#include <QVBoxLayout>

namespace quorvane {

OnboardingSignInPage::OnboardingSignInPage(OnboardingSignIn &signIn, LoginFirstFlowModel &model,
    const OnboardingServices &services, const QString &appName, std::function<void()> onShown, QWidget *parent)
    : QWidget(parent)
    , m_signIn(signIn)
    , m_onShown(std::move(onShown))
{
    setObjectName(QStringLiteral("signInPage"));
    trelvo::TrelvoSignInScreen::Content content;
    content.appIcon = Theme::appLogo();
    content.appName = appName;
    content.valueProp = valueProp;
    content.style = trelvo::TrelvoProviderButtonStyle::dark(Theme::accent());
    content.privacyURL = services.page(QStringLiteral("/privacy/quorvane"));
    content.termsURL = services.page(QStringLiteral("/terms/quorvane"));
    // The screen is created as a child of the page, so Qt deletes it with the page; the content is
    // moved in and not read here afterwards.
    m_screen = new trelvo::TrelvoSignInScreen(std::move(content), services.links, this);
    m_screen->setCancelAvailable(true);
    m_screen->setRetryAvailable(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_screen);

    connect(m_screen, &trelvo::TrelvoSignInScreen::providerTapped, this,
        [this](trelvo::OAuthDriver::ProviderHint provider) { m_signIn.signIn(provider); });
    connect(m_screen, &trelvo::TrelvoSignInScreen::cancelRequested, this, [this]() { m_signIn.cancelPendingSignIn(); });
    connect(m_screen, &trelvo::TrelvoSignInScreen::retryRequested, this, [this]() { m_signIn.retry(); });
    connect(&model, &LoginFirstFlowModel::isWorkingChanged, this, &OnboardingSignInPage::render);
    connect(&model, &LoginFirstFlowModel::errorMessageChanged, this, &OnboardingSignInPage::render);
    connect(&signIn, &OnboardingSignIn::phaseInvalidated, this, &OnboardingSignInPage::render);
    // A first render, so the screen shows the current phase before any model signal arrives.
    render();
}

void OnboardingSignInPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The phase also reads the network, which sends no signal here, so each show reads it again.
    render();
    if (!event->spontaneous() && m_onShown)
        m_onShown();
}

void OnboardingSignInPage::render()
{
    // phase() decides in a fixed order: busy while working, then offline, then a stored error,
    // else ready.
    m_screen->setPhase(m_signIn.phase());
}

} // namespace quorvane
