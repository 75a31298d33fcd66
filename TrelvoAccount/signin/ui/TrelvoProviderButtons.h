#pragma once

#include "TrelvoAccount/signin/OAuthDriver.h"
#include "TrelvoAccount/signin/ui/TrelvoProviderButtonStyle.h"

#include <QWidget>

class QPushButton;

namespace trelvo {

/// The three ways to sign in, in this order: "Sign in with Apple", "Sign in with Google",
/// "Continue with email". While busy all three are disabled (only the Apple button fades) and,
/// when the host can cancel, a "Cancel sign-in" link is shown below them. The buttons only report
/// taps; the host runs the sign-in. Controls: "appleButton", "googleButton", "emailButton",
/// "cancelSignInButton".
class TrelvoProviderButtons : public QWidget
{
    Q_OBJECT
public:
    explicit TrelvoProviderButtons(TrelvoProviderButtonStyle style, QWidget *parent = nullptr);

    [[nodiscard]] const TrelvoProviderButtonStyle &providerStyle() const { return m_style; }

    /// A sign-in is under way: the provider buttons take no taps.
    void setBusy(bool busy);
    [[nodiscard]] bool isBusy() const { return m_busy; }
    /// Whether the host can cancel a sign-in (the link shows only while busy).
    void setCancelAvailable(bool available);
    [[nodiscard]] bool isCancelAvailable() const { return m_cancelAvailable; }

Q_SIGNALS:
    void providerTapped(trelvo::OAuthDriver::ProviderHint provider);
    void cancelRequested();

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyStyle();
    void updateState();

    TrelvoProviderButtonStyle m_style;
    QPushButton *m_apple = nullptr;
    QPushButton *m_google = nullptr;
    QPushButton *m_email = nullptr;
    QPushButton *m_cancel = nullptr;
    bool m_busy = false;
    bool m_cancelAvailable = false;
};

} // namespace trelvo
