#pragma once

#include <QWidget>

#include <functional>

namespace trelvo {
class TrelvoSignInScreen;
}

namespace quorvane {

class LoginFirstFlowModel;
class OnboardingSignIn;
struct OnboardingServices;

/// The sign-in step's page: the account library's sign-in screen with the app's name, pitch and
/// legal links, drawn from the flow's model and the sign-in it runs. `onShown` runs each time the
/// page is shown by the app, not when the window system shows it again (a restored window), so a
/// sign-in waiting in the browser survives minimising the window.
class OnboardingSignInPage : public QWidget
{
    Q_OBJECT
public:
    static inline const QString valueProp
        = QStringLiteral("Speak. We\u2019ll type it for you \u2014 straight to your clipboard.");

    OnboardingSignInPage(OnboardingSignIn &signIn, LoginFirstFlowModel &model, const OnboardingServices &services,
        const QString &appName, std::function<void()> onShown, QWidget *parent = nullptr);

    [[nodiscard]] trelvo::TrelvoSignInScreen *screen() const { return m_screen; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void render();

    OnboardingSignIn &m_signIn;
    std::function<void()> m_onShown;
    trelvo::TrelvoSignInScreen *m_screen = nullptr;
};

} // namespace quorvane
