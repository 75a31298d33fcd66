/*
 * Builds the account settings pane. When signed in it shows the e-mail row, Sign out and three
 * account-management links. When signed out it shows a sign-in block with either provider buttons
 * (when the session has a bridge) or a plain Sign in button, and an Advanced section offers a
 * confirmed reset. `refresh()` derives every visibility and enabled state from the session plus
 * `m_accountIsSubmitting` and `m_accountStatusMessage`. It is connected to four session signals
 * and called after each local change. A sign-in runs in `AccountPaneSignIn::run`, which reports
 * back through `finishSignIn` only if the pane still exists.
 */
#include "Quorvane/settings/AccountPane.h"

#include "Quorvane/account/AccountSessionService.h"
#include "Quorvane/account/AuthError.h"
#include "Quorvane/diagnostics/Log.h"
#include "Quorvane/settings/SettingsText.h"
#include "TrelvoAccount/signin/ui/TrelvoProviderButtons.h"
#include "platform/UrlOpener.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvane {

namespace {

const QString authCategory = QStringLiteral("auth");

// Builds a flat button whose layout holds the title and an external-link icon. Both children
// ignore the mouse so that clicks reach the button. The minimum height is the label's hint plus 8;
// a 16-pixel label gives 24. `parent` must be non-null, because its pixel ratio is read.
QPushButton *accountManagementLink(const QString &title, const QString &objectName, QWidget *parent)
{
    auto *link = new QPushButton(parent);
    link->setObjectName(objectName);
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(link);
    row->setContentsMargins(6, 0, 6, 0);
    row->setSpacing(6);
    QLabel *text = SettingsText::label(title, link);
    text->setWordWrap(false);
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(text);
    row->addStretch(1);
    auto *icon = new QLabel(link);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    icon->setPixmap(
        Theme::symbolPixmap(Theme::Symbol::ExternalLink, Theme::secondaryText(), 11, parent->devicePixelRatioF()));
    row->addWidget(icon);
    link->setMinimumHeight(text->sizeHint().height() + 8);
    return link;
}

} // namespace

/// A sign-in started from the pane. It outlives the pane when the window goes away meanwhile: it
/// then only ends; the pane is looked at only while it still exists.
struct AccountPaneSignIn {
    // Both arguments are guarded pointers, so either object may vanish while the sign-in is
    // awaited.
    static QCoro::Task<> run(QPointer<AccountPane> pane, QPointer<AccountSessionService> session,
        std::optional<trelvo::OAuthDriver::ProviderHint> provider)
    {
        std::optional<QString> message;
        try {
            // A missing session raises the unavailable error, so it reaches the same catch path
            // and message as any failed sign-in.
            if (!session)
                throw AuthError::unavailable();
            (void)co_await session->signIn(provider);
        } catch (const AuthError &error) {
            // A cancelled sign-in is not logged and leaves `message` empty. `finishSignIn` then
            // clears the status line instead of showing an error.
            if (!(error == AuthError::authCancelled())) {
                Log::warn(authCategory, QStringLiteral("signInFromSettings: sign-in failed (AuthError)"),
                    ErrorInfo { QStringLiteral("AuthError"), error.errorDescription() });
                message = error.errorDescription();
            }
        } catch (const std::exception &error) {
            Log::warn(authCategory, QStringLiteral("signInFromSettings: sign-in failed"),
                ErrorInfo { QStringLiteral("Error"), QString::fromUtf8(error.what()) });
            message = QString::fromUtf8(error.what());
        }
        // The pane is examined only after the await. If it has been destroyed, the coroutine
        // simply ends.
        if (pane)
            pane->finishSignIn(message);
    }
};

AccountPane::AccountPane(const SettingsServices &services, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
{
    setObjectName(QStringLiteral("accountPane"));
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(12);

    QVBoxLayout *account
        = SettingsText::section(QStringLiteral("Account"), QStringLiteral("accountSection"), this, layout);
    // The section call returns the inner layout, and its parent widget is the box that every row
    // of this section is created in.
    QWidget *box = account->parentWidget();

    m_emailRow = new QWidget(box);
    auto *emailLayout = new QHBoxLayout(m_emailRow);
    emailLayout->setContentsMargins(0, 0, 0, 0);
    emailLayout->addWidget(SettingsText::label(QStringLiteral("Account"), m_emailRow));
    // The address comes from the identity service: shown as text, never as markup.
    m_email = SettingsText::label(QString(), m_emailRow, Theme::TextStyle::Body, Theme::secondaryText());
    m_email->setObjectName(QStringLiteral("accountEmailLabel"));
    m_email->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_email->setTextInteractionFlags(Qt::TextSelectableByMouse);
    emailLayout->addWidget(m_email, 1);
    account->addWidget(m_emailRow);

    m_signOut = new QPushButton(QStringLiteral("Sign out"), box);
    m_signOut->setObjectName(QStringLiteral("signOutButton"));
    SettingsText::setTextColour(m_signOut, Theme::red());
    connect(m_signOut, &QPushButton::clicked, this, &AccountPane::signOut);
    account->addWidget(m_signOut, 0, Qt::AlignLeft);

    m_signInBlock = new QWidget(box);
    m_signInBlock->setObjectName(QStringLiteral("signInBlock"));
    auto *signIn = new QVBoxLayout(m_signInBlock);
    signIn->setContentsMargins(0, 0, 0, 0);
    signIn->setSpacing(4);
    QLabel *title = SettingsText::label(
        QStringLiteral("Sign in to Quorvane with your Trelvo Account"), m_signInBlock, Theme::TextStyle::Subheadline);
    QFont semibold = title->font();
    semibold.setWeight(QFont::DemiBold);
    title->setFont(semibold);
    signIn->addWidget(title);
    signIn->addWidget(SettingsText::caption(
        QStringLiteral("One account keeps your history in sync across your devices and lets support find your "
                       "reports."),
        m_signInBlock));
    // The account library's buttons, in the colours the onboarding window shows them in.
    m_providerButtons
        = new trelvo::TrelvoProviderButtons(trelvo::TrelvoProviderButtonStyle::dark(Theme::accent()), m_signInBlock);
    m_providerButtons->setCancelAvailable(true);
    // As wide as the onboarding window's sign-in card.
    m_providerButtons->setMaximumWidth(360);
    // Shown again (the tab opened, the pane signed out): a browser sign-in still waiting is cancelled.
    m_providerButtons->installEventFilter(this);
    // A provider tap passes that provider's hint on. The plain Sign in button below passes
    // nullopt.
    connect(m_providerButtons, &trelvo::TrelvoProviderButtons::providerTapped, this,
        [this](trelvo::OAuthDriver::ProviderHint provider) { signInFromSettings(provider); });
    connect(
        m_providerButtons, &trelvo::TrelvoProviderButtons::cancelRequested, this, &AccountPane::cancelPendingSignIn);
    signIn->addSpacing(4);
    signIn->addWidget(m_providerButtons);
    signIn->addSpacing(4);
    m_signIn = new QPushButton(QStringLiteral("Sign in"), m_signInBlock);
    m_signIn->setObjectName(QStringLiteral("signInButton"));
    connect(m_signIn, &QPushButton::clicked, this, [this]() { signInFromSettings(std::nullopt); });
    signIn->addWidget(m_signIn, 0, Qt::AlignLeft);
    m_browserCaption = SettingsText::caption(
        QStringLiteral("Finish sign-in in your browser. Quorvane will continue automatically."), m_signInBlock);
    m_browserCaption->setObjectName(QStringLiteral("browserCaption"));
    signIn->addWidget(m_browserCaption);
    account->addWidget(m_signInBlock);

    m_status = SettingsText::caption(QString(), box);
    m_status->setObjectName(QStringLiteral("accountStatusLabel"));
    account->addWidget(m_status);

    m_links = new QWidget(box);
    auto *links = new QVBoxLayout(m_links);
    links->setContentsMargins(0, 0, 0, 0);
    links->setSpacing(2);
    const struct {
        const char *title;
        const char *objectName;
    } rows[] = {
        { "Manage devices", "manageDevicesLink" },
        { "Export my data", "exportDataLink" },
        { "Delete account", "deleteAccountLink" },
    };
    // All three links open the same account page, and nothing happens without a URL opener.
    for (const auto &row : rows) {
        QPushButton *link
            = accountManagementLink(QString::fromLatin1(row.title), QString::fromLatin1(row.objectName), m_links);
        connect(link, &QPushButton::clicked, this, [this]() {
            if (m_services.urlOpener)
                (void)m_services.urlOpener->open(m_services.page(QStringLiteral("/account")));
        });
        links->addWidget(link);
    }
    account->addWidget(m_links);

    QVBoxLayout *advanced
        = SettingsText::section(QStringLiteral("Advanced"), QStringLiteral("advancedSection"), this, layout);
    m_reset
        = new QPushButton(SettingsText::literal(QStringLiteral("Reset & clear local data")), advanced->parentWidget());
    m_reset->setObjectName(QStringLiteral("resetButton"));
    SettingsText::setTextColour(m_reset, Theme::red());
    connect(m_reset, &QPushButton::clicked, this, &AccountPane::confirmReset);
    advanced->addWidget(m_reset, 0, Qt::AlignLeft);
    advanced->addWidget(SettingsText::caption(
        QStringLiteral("Signs you out and clears local data on this computer. You'll need to sign in again."),
        advanced->parentWidget()));
    layout->addStretch(1);

    // Without a session, `refresh` runs only from the constructor and the pane's own actions.
    if (AccountSessionService *session = m_services.session) {
        connect(session, &AccountSessionService::bridgeChanged, this, &AccountPane::refresh);
        connect(session, &AccountSessionService::trelvoAccountIDChanged, this, &AccountPane::refresh);
        connect(session, &AccountSessionService::emailChanged, this, &AccountPane::refresh);
        connect(session, &AccountSessionService::accountStateChanged, this, &AccountPane::refresh);
    }
    refresh();
}

AccountPane::~AccountPane() = default;

void AccountPane::refresh()
{
    // The e-mail row needs both a session and an address. The two sign-in controls are mutually
    // exclusive on the bridge, and both sit inside the block that is hidden while signed in.
    const bool signedIn = m_services.hasSession();
    const std::optional<QString> email = m_services.session ? m_services.session->email() : std::nullopt;
    const bool appBridge = m_services.session && m_services.session->bridge();

    m_email->setText(email.value_or(QString()));
    m_emailRow->setVisible(signedIn && email.has_value());
    m_signOut->setVisible(signedIn);
    m_signOut->setEnabled(!m_accountIsSubmitting);
    m_signInBlock->setVisible(!signedIn);
    m_providerButtons->setVisible(appBridge);
    m_providerButtons->setBusy(m_accountIsSubmitting);
    m_signIn->setVisible(!appBridge);
    m_signIn->setEnabled(!m_accountIsSubmitting);
    // The browser hint and the disabled buttons follow `m_accountIsSubmitting`, which is set when
    // a sign-in starts and cleared in `finishSignIn`.
    m_browserCaption->setVisible(m_accountIsSubmitting);
    m_status->setText(m_accountStatusMessage.value_or(QString()));
    m_status->setVisible(m_accountStatusMessage.has_value());
    m_links->setVisible(signedIn);
    m_reset->setEnabled(!m_accountIsSubmitting);
}

bool AccountPane::eventFilter(QObject *watched, QEvent *event)
{
    // Restoring a minimised window shows the buttons again without the user opening anything;
    // cancelling then would end the user's own sign-in.
    if (watched == m_providerButtons && event->type() == QEvent::Show && !event->spontaneous())
        cancelPendingSignIn();
    // The event is always passed on and never consumed, so the buttons still receive their show
    // event.
    return QWidget::eventFilter(watched, event);
}

void AccountPane::signInFromSettings(std::optional<trelvo::OAuthDriver::ProviderHint> provider)
{
    // The busy state and the status message are set before the coroutine starts, so the disabled
    // controls and the caption appear immediately.
    m_accountIsSubmitting = true;
    m_accountStatusMessage = QStringLiteral("Opening your browser\u2026");
    refresh();
    (void)AccountPaneSignIn::run(
        QPointer<AccountPane>(this), QPointer<AccountSessionService>(m_services.session), provider);
}

void AccountPane::finishSignIn(const std::optional<QString> &message)
{
    m_accountStatusMessage = message;
    m_accountIsSubmitting = false;
    refresh();
}

void AccountPane::cancelPendingSignIn()
{
    // Cancelling needs a bridge; without one the call does nothing, and the result of the cancel
    // is ignored.
    if (m_services.session && m_services.session->bridge())
        (void)m_services.session->bridge()->manager().cancelSignIn();
}

void AccountPane::signOut()
{
    // Signs out first, then asks for the sign-in step, and finally clears any leftover status
    // message before redrawing.
    if (m_services.session)
        m_services.session->signOut();
    if (m_services.presentSignInStep)
        m_services.presentSignInStep();
    m_accountStatusMessage.reset();
    refresh();
}

void AccountPane::confirmReset()
{
    // While a confirmation box is still referenced, further clicks on Reset do nothing.
    if (m_resetConfirm)
        return;
    m_resetConfirm = new QMessageBox(QMessageBox::Warning, QString(),
        QStringLiteral("This signs you out and clears local data. You'll need to sign in again. Continue?"),
        QMessageBox::NoButton, this);
    m_resetConfirm->setObjectName(QStringLiteral("resetConfirmDialog"));
    // A box is a window of its own: it does not take the palette of the pane it comes from.
    Theme::apply(m_resetConfirm);
    m_resetConfirm->setTextFormat(Qt::PlainText);
    // The box is window-modal and is opened without blocking, so the choice arrives through
    // `buttonClicked`. It deletes itself when it closes.
    m_resetConfirm->setWindowModality(Qt::WindowModal);
    m_resetConfirm->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *reset = m_resetConfirm->addButton(
        SettingsText::literal(QStringLiteral("Reset & clear local data")), QMessageBox::DestructiveRole);
    reset->setObjectName(QStringLiteral("confirmResetButton"));
    SettingsText::setTextColour(reset, Theme::red());
    QPushButton *cancel = m_resetConfirm->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("cancelResetButton"));
    // Cancel is the default button, so pressing Enter does not reset anything.
    m_resetConfirm->setDefaultButton(cancel);
    // Only the destructive button triggers the reset, and only when a reset callback is set.
    // Cancel or closing the box does nothing.
    connect(m_resetConfirm, &QMessageBox::buttonClicked, this, [this, reset](QAbstractButton *clicked) {
        if (clicked == reset && m_services.resetAndShowOnboarding)
            m_services.resetAndShowOnboarding();
    });
    m_resetConfirm->open();
}

} // namespace quorvane
