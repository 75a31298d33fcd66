/*
 * Builds a column of sign-in provider buttons with a flat cancel link under them, and turns their
 * clicks into the widget's two signals. setBusy switches between two states. When idle, every
 * provider is enabled and the link is hidden. When busy, the providers are disabled and only the
 * link is offered. The owner calls setBusy; this widget never changes its own busy state.
 */
#include "Quorvane/settings/AccountProviderButtons.h"

#include "Quorvane/settings/SettingsText.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace quorvane {

AccountProviderButtons::AccountProviderButtons(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("providerButtons"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(10);
    using Hint = trelvo::OAuthDriver::ProviderHint;
    // One entry per provider; the loop below creates one button for each, top to bottom in this
    // order.
    const struct {
        const char *label;
        const char *objectName;
        Hint hint;
    } providers[] = {
        { "Sign in with Apple", "appleButton", Hint::apple },
        { "Sign in with Google", "googleButton", Hint::google },
        { "Continue with email", "emailButton", Hint::email },
    };
    for (const auto &provider : providers) {
        auto *button = new QPushButton(QString::fromLatin1(provider.label), this);
        button->setObjectName(QString::fromLatin1(provider.objectName));
        button->setMinimumHeight(36);
        button->setFont(Theme::font(14, QFont::DemiBold));
        // The hint is captured by value, so each button emits its own provider after the loop
        // variable is gone.
        connect(button, &QPushButton::clicked, this, [this, hint = provider.hint]() { Q_EMIT providerChosen(hint); });
        layout->addWidget(button);
        m_providers.append(button);
    }
    m_cancel = new QPushButton(QStringLiteral("Cancel sign-in"), this);
    m_cancel->setObjectName(QStringLiteral("cancelSignInButton"));
    m_cancel->setFlat(true);
    m_cancel->setCursor(Qt::PointingHandCursor);
    SettingsText::setTextColour(m_cancel, Theme::withAlpha(Qt::white, 0.65));
    // Signal-to-signal connection: a click on the link is re-emitted as cancelPendingChosen.
    connect(m_cancel, &QPushButton::clicked, this, &AccountProviderButtons::cancelPendingChosen);
    layout->addWidget(m_cancel, 0, Qt::AlignHCenter);
    // Starts idle, so the cancel link stays hidden until a sign-in begins.
    setBusy(false);
}

void AccountProviderButtons::setBusy(bool busy)
{
    m_busy = busy;
    for (QPushButton *button : std::as_const(m_providers))
        button->setEnabled(!busy);
    m_cancel->setVisible(busy);
}

} // namespace quorvane
