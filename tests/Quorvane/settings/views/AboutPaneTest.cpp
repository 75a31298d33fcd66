/*
 * Tests the About pane of the settings: the update controls, the beta and error-report switches,
 * the diagnostic report flow and the links. The fixture hosts the pane in a window and replaces
 * three services: a fake update service, a sign-in flag read when the pane asks, and a report
 * sender that waits on `pendingReport`. Because each send waits until a test resolves
 * `pendingReport` with a code or an exception, a test can inspect the pane while a send is running
 * and choose how the send ends. Sheets are looked up among the pane's children after deferred
 * deletions have run.
 */
#include "SettingsFixture.h"

#include "Quorvane/diagnostics/DiagnosticError.h"
#include "Quorvane/diagnostics/DiagnosticLogBuffer.h"
#include "Quorvane/diagnostics/DiagnosticTransportError.h"
#include "Quorvane/settings/UpdateControls.h"
#include "Quorvane/settings/views/AboutPane.h"
#include "Quorvane/settings/views/DiagnosticErrorSheet.h"
#include "Quorvane/settings/views/DiagnosticSuccessSheet.h"
#include "Quorvane/settings/views/QuorvaneOptOutNoteSheet.h"
#include "Quorvane/settings/views/SettingsView.h"
#include "TrelvoAccount/telemetry/ErrorTelemetryConsent.h"
#include "tests/support/RunTask.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <variant>

using namespace quorvane;
using Keys = trelvo::ErrorTelemetryConsent::Keys;

namespace {

// Update service whose answers come from plain fields; a test sets `canCheck` and `status`, then
// emits `changed()` so the pane asks again.
class FakeUpdates final : public UpdateControls
{
public:
    [[nodiscard]] bool canCheckForUpdates() const override { return canCheck; }
    [[nodiscard]] std::optional<QString> statusMessage() const override { return status; }
    // Only counts requests, so a test can compare `checks` with the number of checks the pane
    // started.
    void checkForUpdates() override { ++checks; }

    bool canCheck = true;
    std::optional<QString> status;
    int checks = 0;
};

/// What the fake report service answers once the test lets it: a code or an exception.
using ReportOutcome = std::variant<QString, std::exception_ptr>;

// Each test calls `open()` after setting up the fakes, because the services read these fields
// through lambdas that capture `this`.
class AboutPaneTest : public test::SettingsFixture
{
protected:
    // Starts from the fixture's services and swaps in this test's fakes. `isSignedIn` is read when
    // the pane calls it, so changing `signedIn` later takes effect on the next call (see
    // `showAccount()` in SignedOutThereIsNoReportButton). A second call replaces `window`, which
    // deletes the earlier window with its layout and pane.
    void open()
    {
        SettingsServices s = services();
        s.updates = &updates;
        s.isSignedIn = [this]() { return signedIn; };
        s.sendDiagnosticReport = [this]() { return report(); };
        window = std::make_unique<QWidget>();
        // Gives the host window the Settings window's object name, as in the real Settings window.
        window->setObjectName(SettingsView::windowObjectName);
        auto *layout = new QVBoxLayout(window.get());
        pane = new AboutPane(s, window.get());
        layout->addWidget(pane);
        window->show();
    }

    // Coroutine behind each send: it counts the start, then suspends until a test resolves
    // `pendingReport`. An exception outcome is rethrown, so the pane sees the send fail; a string
    // outcome is returned as the report code.
    QCoro::Task<QString> report()
    {
        ++reportsStarted;
        const ReportOutcome outcome = co_await pendingReport;
        // Cleared after each outcome, so the next send (for example one started by Try Again)
        // waits for a new outcome.
        pendingReport = {};
        if (const auto *failure = std::get_if<std::exception_ptr>(&outcome))
            std::rethrow_exception(*failure);
        co_return std::get<QString>(outcome);
    }

    template <typename T> T *control(const char *name) const { return find<T>(pane, name); }
    template <typename T> [[nodiscard]] T *sheet() const
    {
        // Closed sheets may still be waiting for deferred deletion; flushing those events first
        // makes a dismissed sheet disappear, so this returns nullptr right after `reject()`,
        // `accept()` or Done.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QList<T *> sheets = pane->findChildren<T *>();
        // Returns the first matching sheet, or nullptr when the pane has none.
        return sheets.isEmpty() ? nullptr : sheets.first();
    }
    /// The diagnostics lines of the system log from the `from`-th line on.
    [[nodiscard]] QStringList logLines(qsizetype from = 0) const
    {
        QStringList lines;
        // `mid(from)` skips lines logged earlier. For example, a row that starts with 10 log lines
        // passes 10 and sees only its own line.
        for (const auto &line : systemLog.lines().mid(from)) {
            // Keeps only the app's diagnostics lines; other subsystems and categories are dropped.
            if (line.subsystem == QLatin1String("dev.trelvo.quorvane") && line.category == QLatin1String("diagnostics"))
                lines.append(line.text);
        }
        return lines;
    }

    FakeUpdates updates;
    bool signedIn = true;
    test::Pending<ReportOutcome> pendingReport;
    // Counts calls to `report()`. The table test resets it per row, and the copy test expects a
    // total of 3.
    int reportsStarted = 0;
    // Owns the host window; `pane` is a child of it and is deleted with it.
    std::unique_ptr<QWidget> window;
    AboutPane *pane = nullptr;
};

} // namespace

// A missing bundle key shows as "?" in its own slot: only the short version gives "2.0 (?)", and
// neither key gives "? (?)".
TEST_F(AboutPaneTest, VersionShowsAQuestionMarkForWhatTheBundleLacks)
{
    EXPECT_EQ(AboutPane::appVersion(bundle), QStringLiteral("1.4.2 (57)"));
    EXPECT_EQ(AboutPane::appVersion(platform::FakeBundleInfo(
                  { { QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.0") } })),
        QStringLiteral("2.0 (?)"));
    EXPECT_EQ(AboutPane::appVersion(platform::FakeBundleInfo()), QStringLiteral("? (?)"));
    open();
    EXPECT_EQ(control<QLabel>("appVersionLabel")->text(), QStringLiteral("1.4.2 (57)"));
    // An empty mnemonic means the "&" in the title is not taken as a keyboard shortcut.
    EXPECT_TRUE(QKeySequence::mnemonic(control<QGroupBox>("helpSection")->title()).isEmpty())
        << "\"Help & Diagnostics\" is shown as written";
}

// With `canCheck` false, both the check button and the beta switch are disabled and the disabled
// label replaces the status. After `changed()`, the pane reads the service again and shows the
// status text as plain text, so the markup appears literally.
TEST_F(AboutPaneTest, UpdateControlsFollowTheUpdateService)
{
    updates.canCheck = false;
    open();
    auto *check = control<QPushButton>("checkForUpdatesButton");
    EXPECT_FALSE(check->isEnabled());
    EXPECT_FALSE(control<QCheckBox>("betaSwitch")->isEnabled());
    EXPECT_TRUE(control<QLabel>("updatesDisabledLabel")->isVisible());
    EXPECT_FALSE(control<QLabel>("updateStatusLabel")->isVisible());

    updates.canCheck = true;
    updates.status = QStringLiteral("Update check failed: <b>offline</b>");
    Q_EMIT updates.changed();
    EXPECT_TRUE(check->isEnabled());
    EXPECT_TRUE(control<QCheckBox>("betaSwitch")->isEnabled());
    EXPECT_FALSE(control<QLabel>("updatesDisabledLabel")->isVisible());
    auto *status = control<QLabel>("updateStatusLabel");
    EXPECT_TRUE(status->isVisible());
    EXPECT_EQ(status->text(), QStringLiteral("Update check failed: <b>offline</b>"));
    EXPECT_EQ(status->textFormat(), Qt::PlainText);
    check->click();
    EXPECT_EQ(updates.checks, 1);
}

// Turning beta on stores true, records an event and asks for one update check. Turning it off
// stores false and records an event, but starts no check, so `checks` stays at 1.
TEST_F(AboutPaneTest, BetaSwitchStoresTracksAndChecksOnlyWhenTurnedOn)
{
    open();
    auto *beta = control<QCheckBox>("betaSwitch");
    EXPECT_FALSE(beta->isChecked());
    beta->click();
    EXPECT_TRUE(defaults.boolValue(AboutPane::betaEnabledKey));
    EXPECT_EQ(updates.checks, 1);
    beta->click();
    // The fallback of true makes this pass only if false was actually written, not merely missing.
    EXPECT_FALSE(defaults.boolValue(AboutPane::betaEnabledKey, true));
    EXPECT_EQ(updates.checks, 1);
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0],
        std::pair(
            QStringLiteral("beta_updates_setting_changed"), QVariantMap({ { QStringLiteral("enabled"), true } })));
    EXPECT_EQ(events[1],
        std::pair(
            QStringLiteral("beta_updates_setting_changed"), QVariantMap({ { QStringLiteral("enabled"), false } })));

    // The stored setting is the switch's truth, also when written elsewhere.
    defaults.setValue(AboutPane::betaEnabledKey, true);
    EXPECT_TRUE(beta->isChecked());
}

// With no stored choice and `resolvedIsEU` set, the switch starts off. The first attempt to turn
// it off shows the note and changes nothing. Dismissing the note leaves `optOutShown` unset, so
// the note comes back; Keep Sending sets `optOutShown` and keeps reports on. After that, turning
// the switch off takes effect at once.
TEST_F(AboutPaneTest, ErrorReportSwitchShowsTheConsentAndAsksOnceBeforeTurningOff)
{
    // Without a choice the region decides.
    defaults.setValue(Keys::resolvedIsEU, true);
    open();
    auto *reports = control<QCheckBox>("errorReportsSwitch");
    EXPECT_FALSE(reports->isChecked());
    reports->click();
    EXPECT_TRUE(reports->isChecked());
    EXPECT_TRUE(defaults.boolValue(Keys::enabled));

    // First attempt to turn off: the note, nothing stored, the switch still on.
    reports->click();
    ASSERT_NE(sheet<QuorvaneOptOutNoteSheet>(), nullptr);
    EXPECT_TRUE(reports->isChecked());
    EXPECT_TRUE(defaults.boolValue(Keys::enabled));
    // Dismissed without a choice: asked again next time.
    sheet<QuorvaneOptOutNoteSheet>()->reject();
    EXPECT_EQ(sheet<QuorvaneOptOutNoteSheet>(), nullptr);
    EXPECT_FALSE(defaults.contains(Keys::optOutShown));
    reports->click();
    ASSERT_NE(sheet<QuorvaneOptOutNoteSheet>(), nullptr);
    find<QPushButton>(sheet<QuorvaneOptOutNoteSheet>(), "keepSendingButton")->click();
    EXPECT_EQ(sheet<QuorvaneOptOutNoteSheet>(), nullptr);
    EXPECT_TRUE(reports->isChecked());
    EXPECT_TRUE(defaults.boolValue(Keys::optOutShown));

    // The note was seen: off at once.
    reports->click();
    EXPECT_EQ(sheet<QuorvaneOptOutNoteSheet>(), nullptr);
    EXPECT_FALSE(reports->isChecked());
    EXPECT_FALSE(defaults.boolValue(Keys::enabled, true));
}

// With no region stored, the switch starts on. Turn Off Anyway turns it off, stores `enabled` as
// false and records that the note was shown.
TEST_F(AboutPaneTest, TurnOffAnywayInTheNoteTurnsReportsOff)
{
    open();
    auto *reports = control<QCheckBox>("errorReportsSwitch");
    EXPECT_TRUE(reports->isChecked());
    reports->click();
    ASSERT_NE(sheet<QuorvaneOptOutNoteSheet>(), nullptr);
    find<QPushButton>(sheet<QuorvaneOptOutNoteSheet>(), "turnOffAnywayButton")->click();
    EXPECT_FALSE(reports->isChecked());
    EXPECT_FALSE(defaults.boolValue(Keys::enabled, true));
    EXPECT_TRUE(defaults.boolValue(Keys::optOutShown));
}

// Each row opens a fresh pane, sends, resolves the outcome and checks the result. The button is
// busy while sending, exactly one diagnostics line is logged, and the code or message is shown as
// plain text. A sheet appears only when the window is still shown.
TEST_F(AboutPaneTest, ReportOutcomesAreShownAsPlainTextWhileTheWindowIsShown)
{
    struct Row {
        const char *name;
        std::function<ReportOutcome()> outcome;
        bool windowShown;
        const char *sheetText; // empty: no sheet
        const char *logLine;
    };
    const Row rows[] = {
        { "sent", []() { return ReportOutcome(QStringLiteral("QV-7F3K")); }, true, "QV-7F3K",
            "Diagnostic report sent: QV-7F3K" },
        { "refused with the service's message",
            []() {
                return ReportOutcome(std::make_exception_ptr(DiagnosticError::server(QStringLiteral("<b>Busy</b>"))));
            },
            true, "<b>Busy</b>", "Diagnostic report failed: <b>Busy</b>" },
        { "signed out meanwhile",
            []() {
                return ReportOutcome(std::make_exception_ptr(DiagnosticError(DiagnosticError::Kind::notSignedIn)));
            },
            true, "Sign in to Quorvane before sending a report.",
            "Diagnostic report failed: Sign in to Quorvane before sending a report." },
        { "no answer",
            []() {
                return ReportOutcome(std::make_exception_ptr(
                    DiagnosticTransportError(QNetworkReply::TimeoutError, QStringLiteral("Operation timed out"))));
            },
            true, "Operation timed out", "Diagnostic report failed: Operation timed out" },
        { "window closed meanwhile", []() { return ReportOutcome(QStringLiteral("QV-1")); }, false, "",
            "Diagnostic report sent: QV-1" },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Taken before `open()` so that `logLines(logged)` compares only this row's line.
        const qsizetype logged = systemLog.lines().size();
        open();
        auto *button = control<QPushButton>("sendReportButton");
        ASSERT_TRUE(button->isVisible());
        button->click();
        // A second click while the first send is waiting; `reportsStarted` must stay at 1.
        button->click();
        EXPECT_EQ(reportsStarted, 1) << "a second click while sending starts nothing";
        EXPECT_EQ(button->text(), QStringLiteral("Sending\u2026"));
        EXPECT_FALSE(button->isEnabled());
        EXPECT_TRUE(control<QWidget>("sendingIndicator")->isVisible());
        if (!row.windowShown)
            window->hide();
        pendingReport.resolve(row.outcome());
        EXPECT_FALSE(pane->isSendingReport());
        EXPECT_EQ(button->text(), QStringLiteral("Send Diagnostic Report"));
        EXPECT_EQ(logLines(logged), QStringList { QString::fromUtf8(row.logLine) });
        auto *success = sheet<DiagnosticSuccessSheet>();
        auto *failure = sheet<DiagnosticErrorSheet>();
        const QString expected = QString::fromUtf8(row.sheetText);
        if (expected.isEmpty()) {
            EXPECT_EQ(success, nullptr);
            EXPECT_EQ(failure, nullptr);
        } else if (std::holds_alternative<QString>(row.outcome())) {
            ASSERT_NE(success, nullptr);
            auto *code = find<QLabel>(success, "reportCodeLabel");
            EXPECT_EQ(code->text(), expected);
            EXPECT_EQ(code->textFormat(), Qt::PlainText);
            // Closes the sheet so the next row's `sheet<>()` lookups do not find it.
            success->accept();
        } else {
            ASSERT_NE(failure, nullptr);
            auto *message = find<QLabel>(failure, "reportErrorLabel");
            EXPECT_EQ(message->text(), expected);
            EXPECT_EQ(message->textFormat(), Qt::PlainText);
            failure->accept();
        }
        // Reset so that the next row's check of exactly one started report holds.
        reportsStarted = 0;
    }
}

// Copy writes the code to the pasteboard and shows "Copied" for 1500 ms: at 1499 ms it still reads
// "Copied", and 1 ms later it reads "Copy code". A failed second send offers Try Again, which
// starts a third send and closes the error sheet.
TEST_F(AboutPaneTest, CopyCodeConfirmsForOneAndAHalfSecondsAndTryAgainSendsAgain)
{
    open();
    control<QPushButton>("sendReportButton")->click();
    pendingReport.resolve(QStringLiteral("QV-42"));
    auto *success = sheet<DiagnosticSuccessSheet>();
    ASSERT_NE(success, nullptr);
    auto *copy = find<QPushButton>(success, "copyCodeButton");
    copy->click();
    EXPECT_EQ(pasteboard.writes, QStringList { QStringLiteral("QV-42") });
    EXPECT_EQ(copy->text(), QStringLiteral("Copied"));
    time.advance(platform::Duration { 1499 });
    EXPECT_EQ(copy->text(), QStringLiteral("Copied"));
    time.advance(platform::Duration { 1 });
    EXPECT_EQ(copy->text(), QStringLiteral("Copy code"));
    find<QPushButton>(success, "doneButton")->click();
    EXPECT_EQ(sheet<DiagnosticSuccessSheet>(), nullptr);

    control<QPushButton>("sendReportButton")->click();
    pendingReport.resolve(std::make_exception_ptr(DiagnosticError(DiagnosticError::Kind::unavailable)));
    auto *failure = sheet<DiagnosticErrorSheet>();
    ASSERT_NE(failure, nullptr);
    find<QPushButton>(failure, "tryAgainButton")->click();
    // 3 sends in all: the first one, the failed one, and the retry started by Try Again.
    EXPECT_EQ(reportsStarted, 3);
    EXPECT_TRUE(pane->isSendingReport());
    EXPECT_EQ(sheet<DiagnosticErrorSheet>(), nullptr);
    pendingReport.resolve(QStringLiteral("QV-43"));
    ASSERT_NE(sheet<DiagnosticSuccessSheet>(), nullptr);
}

// Signed out, the send button is hidden and the sign-in label is shown. `showAccount()` reads
// `isSignedIn` again, so flipping `signedIn` after `open()` brings the button back.
TEST_F(AboutPaneTest, SignedOutThereIsNoReportButton)
{
    signedIn = false;
    open();
    EXPECT_FALSE(control<QPushButton>("sendReportButton")->isVisible());
    EXPECT_TRUE(control<QLabel>("signInToReportLabel")->isVisible());
    signedIn = true;
    pane->showAccount();
    EXPECT_TRUE(control<QPushButton>("sendReportButton")->isVisible());
    EXPECT_FALSE(control<QLabel>("signInToReportLabel")->isVisible());
}

TEST_F(AboutPaneTest, DiagnosticSwitchesAndLinks)
{
    open();
    auto *automatic = control<QCheckBox>("automaticReportsSwitch");
    EXPECT_TRUE(automatic->isChecked());
    automatic->click();
    // The fallback of true proves that false was written for the automatic-reports key.
    EXPECT_FALSE(defaults.boolValue(AboutPane::diagnosticsEnabledKey, true));

    auto *verbose = control<QCheckBox>("verboseSwitch");
    EXPECT_FALSE(verbose->isChecked());
    verbose->click();
    // The verbose switch toggles the shared log buffer's verbose mode directly; nothing in
    // defaults is checked.
    EXPECT_TRUE(DiagnosticLogBuffer::shared().isVerboseActive());
    verbose->click();
    EXPECT_FALSE(DiagnosticLogBuffer::shared().isVerboseActive());

    for (const char *link : { "privacyLink", "termsLink", "supportLink", "errorReportsLink" })
        control<QPushButton>(link)->click();
    // The links open in the order they were clicked, so the list of URLs is compared in that
    // order.
    QStringList opened;
    for (const QUrl &url : urls.opened())
        opened.append(url.toString());
    EXPECT_EQ(opened,
        QStringList({ QStringLiteral("https://site.example.test/privacy/quorvane"),
            QStringLiteral("https://site.example.test/terms/quorvane"),
            QStringLiteral("https://site.example.test/contact?app=quorvane"),
            QStringLiteral("https://site.example.test/privacy#error-reports") }));
}
