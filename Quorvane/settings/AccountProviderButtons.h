#pragma once

#include "TrelvoAccount/signin/OAuthDriver.h"

#include <QWidget>

class QPushButton;

namespace quorvane {

/// The three ways to sign in ("Sign in with Apple", "Sign in with Google", "Continue with
/// email"), all disabled while a sign-in is under way, with a "Cancel sign-in" link meanwhile.
/// On this system every provider signs in through the default browser.
class AccountProviderButtons : public QWidget
{
    Q_OBJECT
public:
    explicit AccountProviderButtons(QWidget *parent = nullptr);

    void setBusy(bool busy);
    [[nodiscard]] bool isBusy() const { return m_busy; }

Q_SIGNALS:
    void providerChosen(trelvo::OAuthDriver::ProviderHint provider);
    void cancelPendingChosen();

private:
    QList<QPushButton *> m_providers;
    QPushButton *m_cancel = nullptr;
    bool m_busy = false;
};

} // namespace quorvane
