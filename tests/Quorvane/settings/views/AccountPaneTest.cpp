/*
 * Tests the Account pane as the Settings view shows it. The pane is backed by `AccountHarness`'s
 * session service, browser, identity server and log, and the sign-in and reset requests are
 * counted. It covers the signed-out choices, with and without the account library's buttons, and a
 * browser sign-in with its progress, cancellation and completion. It also covers signing out, the
 * account links, the reset confirmation, and that no dialog button shows a stock icon under a
 * desktop style that asks for icons. `harness.attach()` runs before `open()` so the pane starts
 * from the harness's session state.
 */
#include "SettingsFixture.h"

#include "tests/Quorvane/account/AccountHarness.h"

#include "Quorvane/settings/views/AccountPane.h"
#include "Quorvane/settings/views/DiagnosticErrorSheet.h"
#include "Quorvane/settings/views/DiagnosticSuccessSheet.h"
#include "Quorvane/settings/views/QuorvaneOptOutNoteSheet.h"
#include "Quorvane/settings/views/SettingsView.h"
#include "Quorvane/ui/DarkStyle.h"
#include "Quorvane/ui/MessageBoxAlerts.h"
#include "Quorvane/ui/Theme.h"
#include "TrelvoAccount/signin/ui/TrelvoProviderButtons.h"

#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QUrlQuery>
#include <QVBoxLayout>

using namespace quorvane;
using namespace std::chrono_literals;

namespace {

// `open()` builds the whole `SettingsView` on its account pane inside a host window; other helpers
// look up named controls inside that pane.
class AccountPaneTest : public test::SettingsFixture
{
protected:
    /// The Account pane in its frame, inside a window as the Settings window hosts it.
    void open()
    {
        SettingsServices s = services();
        s.session = harness.service.get();
        // These callbacks only count calls; the sign-out and reset tests compare
        // `signInStepsPresented` and `resets` with the expected number.
        s.presentSignInStep = [this]() { ++signInStepsPresented; };
        s.resetAndShowOnboarding = [this]() { ++resets; };
        window = std::make_unique<QWidget>();
        window->setObjectName(SettingsView::windowObjectName);
        auto *layout = new QVBoxLayout(window.get());
        view = new SettingsView(SettingsPane::account, s, window.get());
        layout->addWidget(view);
        window->show();
        // The cast yields null if the view's content is not an `AccountPane`; that case is caught
        // by the assertion below.
        pane = qobject_cast<AccountPane *>(view->content());
        ASSERT_NE(pane, nullptr);
    }

    template <typename T> T *control(const char *name) const { return find<T>(pane, name); }
    // `isVisible()` is true only when the control and all its ancestors are shown, so a control
    // inside a hidden block counts as not shown.
    [[nodiscard]] bool shown(const char *name) const { return control<QWidget>(name)->isVisible(); }
    /// Ends the browser's wait: it loads the authorisation page and hands the redirect back.
    bool waitForSignInToEnd()
    {
        // Polls until the pane stops submitting. It returns false if that never happens, so
        // callers wrap it in `ASSERT_TRUE`.
        return test::waitUntil([this]() { return !pane->isSubmitting(); });
    }

    test::AccountHarness harness;
    std::unique_ptr<QWidget> window;
    SettingsView *view = nullptr;
    AccountPane *pane = nullptr;
    int signInStepsPresented = 0;
    int resets = 0;
};

} // namespace

// With the library attached, its provider buttons appear in the dark style with the theme accent,
// and the account-only controls are hidden. After the bridge is reset and the pane refreshed, only
// the plain Sign In button remains. Clicking it fails with the unavailable `AuthError`, which is
// shown in the status label and logged once under "auth".
TEST_F(AccountPaneTest, SignedOutOffersTheProvidersOrASignInButtonWithoutTheAccountLibrary)
{
    harness.attach();
    open();
    // The account library's own buttons, coloured as the onboarding window shows them.
    auto *buttons = pane->findChild<trelvo::TrelvoProviderButtons *>();
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->providerStyle(), trelvo::TrelvoProviderButtonStyle::dark(Theme::accent()));
    EXPECT_TRUE(shown("providerButtons"));
    EXPECT_FALSE(shown("signInButton"));
    EXPECT_FALSE(shown("signOutButton"));
    EXPECT_FALSE(shown("manageDevicesLink"));
    EXPECT_FALSE(shown("accountStatusLabel"));
    EXPECT_FALSE(shown("browserCaption"));

    // No account library attached: a plain "Sign in", which has nothing to sign in with.
    harness.bridge.reset();
    pane->refresh();
    EXPECT_FALSE(shown("providerButtons"));
    ASSERT_TRUE(shown("signInButton"));
    control<QPushButton>("signInButton")->click();
    ASSERT_TRUE(waitForSignInToEnd());
    EXPECT_EQ(control<QLabel>("accountStatusLabel")->text(), AuthError::unavailable().errorDescription());
    EXPECT_TRUE(shown("accountStatusLabel"));
    EXPECT_EQ(harness.log.messages(QStringLiteral("auth")),
        QStringList { QStringLiteral("signInFromSettings: sign-in failed (AuthError)") });
}

// `follows = false` keeps the browser waiting, so the pane can be checked mid-sign-in. While
// waiting, it shows the opening status and caption, disables the provider button and Reset, and
// offers Cancel. `followLast()` lets the sign-in finish; the email then appears as plain text next
// to Sign Out and the account links.
TEST_F(AccountPaneTest, BrowserSignInShowsItsProgressThenTheAccountAsPlainText)
{
    harness.browser.follows = false;
    harness.attach();
    open();
    control<QPushButton>("googleButton")->click();
    ASSERT_TRUE(test::waitUntil([&]() { return !harness.browser.opened().isEmpty(); }));
    // The provider chosen by the button travels as the `provider` query item of the URL that was
    // opened.
    EXPECT_EQ(QUrlQuery(harness.browser.opened().last()).queryItemValue(QStringLiteral("provider")),
        QStringLiteral("google"));
    EXPECT_TRUE(pane->isSubmitting());
    EXPECT_EQ(control<QLabel>("accountStatusLabel")->text(), QStringLiteral("Opening your browser\u2026"));
    EXPECT_TRUE(shown("browserCaption"));
    EXPECT_FALSE(control<QPushButton>("googleButton")->isEnabled());
    EXPECT_TRUE(shown("cancelSignInButton"));
    EXPECT_FALSE(control<QPushButton>("resetButton")->isEnabled());

    harness.browser.followLast();
    ASSERT_TRUE(waitForSignInToEnd());
    // Waited for separately because the email label may appear after submitting ends.
    ASSERT_TRUE(test::waitUntil([&]() { return shown("accountEmailLabel"); }));
    EXPECT_TRUE(shown("signOutButton"));
    EXPECT_FALSE(shown("signInBlock"));
    EXPECT_FALSE(shown("accountStatusLabel"));
    EXPECT_TRUE(shown("manageDevicesLink"));
    auto *email = control<QLabel>("accountEmailLabel");
    EXPECT_EQ(email->text(), QStringLiteral("user@example.test"));
    EXPECT_EQ(email->textFormat(), Qt::PlainText);
    EXPECT_TRUE(control<QPushButton>("resetButton")->isEnabled());
}

// Cancelling a waiting sign-in leaves no status message and no "signInFromSettings" log line, and
// the provider buttons become usable again.
TEST_F(AccountPaneTest, CancellingThePendingSignInClearsTheStatusQuietly)
{
    harness.browser.follows = false;
    harness.attach();
    open();
    control<QPushButton>("emailButton")->click();
    ASSERT_TRUE(test::waitUntil([&]() { return !harness.browser.opened().isEmpty(); }));
    ASSERT_TRUE(pane->isSubmitting());
    control<QPushButton>("cancelSignInButton")->click();
    ASSERT_TRUE(waitForSignInToEnd());
    EXPECT_FALSE(pane->statusMessage().has_value());
    EXPECT_FALSE(shown("accountStatusLabel"));
    EXPECT_TRUE(control<QPushButton>("emailButton")->isEnabled());
    EXPECT_FALSE(shown("cancelSignInButton"));
    EXPECT_TRUE(harness.log.messages(QStringLiteral("auth")).filter(QStringLiteral("signInFromSettings")).isEmpty());
}

TEST_F(AccountPaneTest, ShowingTheButtonsAgainCancelsAPendingSignInButRestoringTheWindowDoesNot)
{
    harness.browser.follows = false;
    harness.attach();
    open();
    control<QPushButton>("appleButton")->click();
    ASSERT_TRUE(test::waitUntil([&]() { return !harness.browser.opened().isEmpty(); }));

    // The window system minimises and restores the window: the user's sign-in goes on.
    window->setWindowState(Qt::WindowMinimized);
    window->setWindowState(Qt::WindowNoState);
    QCoreApplication::processEvents();
    EXPECT_TRUE(pane->isSubmitting());

    // The user leaves the tab and comes back: the waiting sign-in is cancelled.
    view->hide();
    view->show();
    ASSERT_TRUE(waitForSignInToEnd());
    EXPECT_FALSE(pane->statusMessage().has_value());
}

TEST_F(AccountPaneTest, SignOutOpensTheSignInStepAndTheWindowClosesOnceTheSessionIsGone)
{
    // An email containing markup shows that the label renders plain text.
    harness.storeSession(QStringLiteral("tas_0"), QStringLiteral("<b>dana</b>@example.test"));
    harness.attach();
    open();
    ASSERT_TRUE(shown("signOutButton"));
    EXPECT_EQ(control<QLabel>("accountEmailLabel")->text(), QStringLiteral("<b>dana</b>@example.test"));
    EXPECT_EQ(control<QLabel>("accountEmailLabel")->textFormat(), Qt::PlainText);

    // An account change that leaves a session changes nothing.
    Q_EMIT harness.service->accountStateChanged();
    EXPECT_TRUE(window->isVisible());

    control<QPushButton>("signOutButton")->click();
    EXPECT_EQ(signInStepsPresented, 1);
    // The window closes only after the session is gone; the stored session is then cleared and
    // exactly one revoke request reached the identity server.
    ASSERT_TRUE(test::waitUntil([&]() { return !window->isVisible(); }));
    EXPECT_FALSE(harness.storedSession().has_value());
    EXPECT_EQ(harness.identity.requestsTo(QStringLiteral("/api/sessions/revoke")).size(), 1);
}

TEST_F(AccountPaneTest, AccountLinksOpenTheAccountPageAndResetAsksFirst)
{
    harness.storeSession();
    harness.attach();
    open();
    for (const char *link : { "manageDevicesLink", "exportDataLink", "deleteAccountLink" })
        control<QPushButton>(link)->click();
    // The three account links all open the same account page.
    EXPECT_EQ(urls.opened(), QList<QUrl>(3, QUrl(QStringLiteral("https://site.example.test/account"))));

    // "&" is shown as written, not taken for a keyboard shortcut.
    EXPECT_TRUE(QKeySequence::mnemonic(control<QPushButton>("resetButton")->text()).isEmpty());
    control<QPushButton>("resetButton")->click();
    auto *dialog = pane->findChild<QMessageBox *>(QStringLiteral("resetConfirmDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(QKeySequence::mnemonic(find<QPushButton>(dialog, "confirmResetButton")->text()).isEmpty());
    EXPECT_EQ(dialog->text(),
        QStringLiteral("This signs you out and clears local data. You'll need to sign in again. Continue?"));
    // A window of its own, in the app's dark look all the same.
    EXPECT_LT(qGray(dialog->grab().toImage().pixel(2, 2)), 64);
    find<QPushButton>(dialog, "cancelResetButton")->click();
    EXPECT_EQ(resets, 0);
    // Deletes the cancelled dialog now, so the `findChild` below finds the new dialog and not the
    // old one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    control<QPushButton>("resetButton")->click();
    dialog = pane->findChild<QMessageBox *>(QStringLiteral("resetConfirmDialog"));
    ASSERT_NE(dialog, nullptr);
    find<QPushButton>(dialog, "confirmResetButton")->click();
    EXPECT_EQ(resets, 1);
}

namespace {

/// A desktop theme that wants a stock icon on every standard button of a dialog, as some do (a red
/// cross on Cancel): the base under the app's style.
class IconsOnDialogButtons final : public QProxyStyle
{
public:
    IconsOnDialogButtons()
        : QProxyStyle(QStringLiteral("Fusion"))
    { }
    int styleHint(
        StyleHint hint, const QStyleOption *option, const QWidget *widget, QStyleHintReturn *returnData) const override
    {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

// Every dialog button shows its words only, whatever the desktop's theme asks for.
TEST_F(AccountPaneTest, NoDialogButtonCarriesAStockIcon)
{
    // Saves the suite's style by name; the scope guard restores it when the test leaves this
    // scope, including after a failed assertion.
    const QString suiteStyle = QApplication::style()->name();
    QApplication::setStyle(new DarkStyle(new IconsOnDialogButtons));
    const auto restore = qScopeGuard([&suiteStyle]() { QApplication::setStyle(suiteStyle); });
    // What the desktop's theme alone would do.
    IconsOnDialogButtons desktop;
    // Shows that the base style alone would ask for icons, so the icon checks below test how
    // `DarkStyle` overrides it.
    ASSERT_TRUE(desktop.styleHint(QStyle::SH_DialogButtonBox_ButtonsHaveIcons, nullptr, nullptr, nullptr));

    harness.storeSession();
    harness.attach();
    open();
    control<QPushButton>("resetButton")->click();
    auto *reset = pane->findChild<QMessageBox *>(QStringLiteral("resetConfirmDialog"));
    ASSERT_NE(reset, nullptr);
    ASSERT_NE(find<QPushButton>(reset, "cancelResetButton"), nullptr);

    const std::unique_ptr<QMessageBox> alert = MessageBoxAlerts::messageBox(
        Alert { QStringLiteral("Restart to finish setup"), QStringLiteral("Quorvane needs to restart once."),
            Alert::Style::informational, QStringLiteral("Restart Quorvane"), QStringLiteral("Later") });
    DiagnosticErrorSheet failed(QStringLiteral("The report could not be sent."));
    DiagnosticSuccessSheet sent(QStringLiteral("ABCD-1234"), &pasteboard, &time);
    QuorvaneOptOutNoteSheet optOut;
    // The reset dialog, a message-box alert and the three diagnostic sheets are checked in turn.
    const QList<QWidget *> dialogs { reset, alert.get(), &failed, &sent, &optOut };
    for (QWidget *dialog : dialogs) {
        SCOPED_TRACE(dialog->metaObject()->className());
        // Shown so the dialog is laid out with the current style before its buttons are checked.
        dialog->show();
        const QList<QAbstractButton *> buttons = dialog->findChildren<QAbstractButton *>();
        ASSERT_FALSE(buttons.isEmpty());
        for (const QAbstractButton *button : buttons)
            EXPECT_TRUE(button->icon().isNull()) << qPrintable(button->text());
        dialog->hide();
    }
}
