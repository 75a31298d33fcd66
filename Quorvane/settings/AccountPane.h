#pragma once

#include "Quorvane/settings/SettingsServices.h"
#include "TrelvoAccount/signin/OAuthDriver.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QMessageBox;
class QPushButton;

namespace trelvo {
class TrelvoProviderButtons;
}

namespace quorvane {

struct AccountPaneSignIn;

/// The Account pane. Signed out it offers the sign-in (a browser sign-in per provider, which it
/// can cancel); signed in it shows the account's e-mail, "Sign out" and the account page's links.
/// "Reset & clear local data" asks first, then hands over to the window host's reset. The rows
/// follow the session service; the pane stores nothing itself.
class AccountPane : public QWidget
{
    Q_OBJECT
public:
    AccountPane(const SettingsServices &services, QWidget *parent = nullptr);
    ~AccountPane() override;

    /// Starts a browser sign-in with `provider` (none: no hint) and shows its progress and outcome.
    void signInFromSettings(std::optional<trelvo::OAuthDriver::ProviderHint> provider);
    [[nodiscard]] bool isSubmitting() const { return m_accountIsSubmitting; }
    [[nodiscard]] const std::optional<QString> &statusMessage() const { return m_accountStatusMessage; }

    /// Shows the rows for the session there is now.
    void refresh();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend struct AccountPaneSignIn;

    void cancelPendingSignIn();
    void signOut();
    void confirmReset();
    void finishSignIn(const std::optional<QString> &message);

    SettingsServices m_services;
    QWidget *m_emailRow = nullptr;
    QLabel *m_email = nullptr;
    QPushButton *m_signOut = nullptr;
    QWidget *m_signInBlock = nullptr;
    trelvo::TrelvoProviderButtons *m_providerButtons = nullptr;
    QPushButton *m_signIn = nullptr;
    QLabel *m_browserCaption = nullptr;
    QLabel *m_status = nullptr;
    QWidget *m_links = nullptr;
    QPushButton *m_reset = nullptr;
    QPointer<QMessageBox> m_resetConfirm;

    std::optional<QString> m_accountStatusMessage;
    bool m_accountIsSubmitting = false;
};

} // namespace quorvane
