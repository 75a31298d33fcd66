/*
 * Builds the About pane: app identity and update controls, the beta switch, the error-report and
 * diagnostic switches, the manual diagnostic report and web links. Each switch writes through the
 * store that owns it and is redrawn from that store under a signal blocker, so a redraw never
 * re-runs the write. The beta and error-report switches also follow the shared defaults' change
 * notifications. A manual report runs as a coroutine in AboutPaneReport. It logs the outcome and
 * hands it back only while the pane exists. Sign-in state, re-read on each account signal, picks
 * the send button or a sign-in hint.
 */
#include "Quorvane/settings/views/AboutPane.h"

#include "Quorvane/account/AccountSessionService.h"
#include "Quorvane/diagnostics/Analytics.h"
#include "Quorvane/diagnostics/DiagnosticError.h"
#include "Quorvane/diagnostics/DiagnosticLogBuffer.h"
#include "Quorvane/diagnostics/DiagnosticTransportError.h"
#include "Quorvane/diagnostics/DiagnosticUploader.h"
#include "Quorvane/settings/UpdateControls.h"
#include "Quorvane/settings/views/DiagnosticErrorSheet.h"
#include "Quorvane/settings/views/DiagnosticSuccessSheet.h"
#include "Quorvane/settings/views/QuorvaneOptOutNoteSheet.h"
#include "Quorvane/settings/views/SettingsText.h"
#include "Quorvane/settings/views/SettingsView.h"
#include "TrelvoAccount/telemetry/ErrorTelemetryConsent.h"
#include "platform/BundleInfo.h"
#include "platform/Defaults.h"
#include "platform/SystemLog.h"
#include "platform/UrlOpener.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace quorvane {

namespace {

const QString logSubsystem = QStringLiteral("dev.trelvo.quorvane");
const QString logCategory = QStringLiteral("diagnostics");

// A flat, accent-coloured push button with a pointing-hand cursor, used as a text link.
QPushButton *linkButton(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    SettingsText::setTextColour(button, Theme::accent());
    return button;
}

// Adds a check box and an indented caption under it to `section`; the caller gets back only the
// check box.
QCheckBox *labelledSwitch(
    const QString &title, const QString &detail, const QString &objectName, QWidget *parent, QVBoxLayout *section)
{
    auto *toggle = new QCheckBox(title, parent);
    toggle->setObjectName(objectName);
    section->addWidget(toggle);
    QLabel *caption = SettingsText::caption(detail, parent);
    // Indents the caption 22 pixels relative to its check box.
    caption->setContentsMargins(22, 0, 0, 0);
    section->addWidget(caption);
    return toggle;
}

// The report task outlives the pane when the window goes away while it runs; only `pane` is
// looked at afterwards, and only while it still exists.
QCoro::Task<QString> defaultReport()
{
    // Fallback sender when the services give none. With no shared uploader it throws the
    // unavailable kind, which the runner turns into an error message.
    DiagnosticUploader *uploader = DiagnosticUploader::shared();
    if (!uploader)
        throw DiagnosticError(DiagnosticError::Kind::unavailable);
    co_return co_await uploader->uploadManual();
}

} // namespace

struct AboutPaneReport {
    // Takes the pane as a QPointer plus its own copies of the sender and the log, so it can finish
    // after the pane is destroyed.
    static QCoro::Task<> run(
        QPointer<AboutPane> pane, std::function<QCoro::Task<QString>()> send, platform::SystemLog *systemLog)
    {
        QString code;
        QString failure;
        bool sent = false;
        // Each known error type supplies its own text; any other exception gets the generic
        // message.
        try {
            code = co_await send();
            sent = true;
        } catch (const DiagnosticError &error) {
            failure = error.errorDescription();
        } catch (const DiagnosticTransportError &error) {
            failure = error.description();
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
        } catch (...) {
            failure = DiagnosticErrorSheet::fallbackMessage;
        }
        // Covers an exception whose text is empty, which would otherwise leave a failure with no
        // message.
        if (!sent && failure.isEmpty())
            failure = DiagnosticErrorSheet::fallbackMessage;
        // Logging does not depend on the pane, so the outcome is recorded even when nothing is
        // shown.
        if (systemLog) {
            if (sent)
                systemLog->write(logSubsystem, logCategory, platform::SystemLogType::Info,
                    QStringLiteral("Diagnostic report sent: ") + code);
            else
                systemLog->write(logSubsystem, logCategory, platform::SystemLogType::Error,
                    QStringLiteral("Diagnostic report failed: ") + failure);
        }
        // Null once the pane has been destroyed; the outcome is then only in the log.
        if (pane)
            pane->presentReportOutcome(sent, code, failure);
    }
};

// Dereferences defaults and bundle, so both must be set. The two diagnostic flags are read once
// here and afterwards change only through this pane's own switches.
AboutPane::AboutPane(const SettingsServices &services, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_consent(std::make_unique<trelvo::ErrorTelemetryConsent>(*services.defaults))
    , m_diagnosticsEnabled(DiagnosticUploader::isDiagnosticsEnabled(*services.defaults))
    , m_verboseDiagnosticsEnabled(DiagnosticLogBuffer::shared().isVerboseActive())
{
    setObjectName(QStringLiteral("aboutPane"));
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(12);

    // Name, version and updates.
    auto *identity = new QWidget(this);
    auto *identityLayout = new QVBoxLayout(identity);
    identityLayout->setSpacing(6);
    auto *header = new QHBoxLayout;
    header->setSpacing(14);
    auto *logo = new QLabel(identity);
    // Rendering at the widget's device pixel ratio keeps the 64×64 logo sharp on high-density
    // screens.
    logo->setPixmap(Theme::appLogo().pixmap(QSize(64, 64), devicePixelRatioF()));
    logo->setFixedSize(64, 64);
    header->addWidget(logo);
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    QLabel *name = SettingsText::label(QStringLiteral("Quorvane"), identity);
    // Scales the body size by 17/13: a 13-pixel body gives a 17-pixel bold title.
    name->setFont(Theme::font(Theme::font(Theme::TextStyle::Body).pixelSize() * 17.0 / 13.0, QFont::Bold));
    names->addWidget(name);
    names->addWidget(SettingsText::caption(QStringLiteral("Hold to talk. Release to paste."), identity));
    QLabel *version = SettingsText::label(
        appVersion(*m_services.bundle), identity, Theme::TextStyle::Caption2, Theme::tertiaryText());
    version->setObjectName(QStringLiteral("appVersionLabel"));
    names->addWidget(version);
    header->addLayout(names, 1);
    identityLayout->addLayout(header);
    m_checkForUpdates = new QPushButton(QStringLiteral("Check for Updates\u2026"), identity);
    m_checkForUpdates->setObjectName(QStringLiteral("checkForUpdatesButton"));
    identityLayout->addWidget(m_checkForUpdates, 0, Qt::AlignLeft);
    m_updateStatus = SettingsText::caption(QString(), identity);
    m_updateStatus->setObjectName(QStringLiteral("updateStatusLabel"));
    identityLayout->addWidget(m_updateStatus);
    m_updatesDisabled
        = SettingsText::caption(QStringLiteral("Automatic updates are disabled in this build."), identity);
    m_updatesDisabled->setObjectName(QStringLiteral("updatesDisabledLabel"));
    identityLayout->addWidget(m_updatesDisabled);
    layout->addWidget(identity);

    // A layout's parentWidget is the widget it manages, so the switches below are created inside
    // the section's box.
    QVBoxLayout *early
        = SettingsText::section(QStringLiteral("Early access"), QStringLiteral("earlyAccessSection"), this, layout);
    m_betaSwitch = labelledSwitch(QStringLiteral("Install beta updates"),
        QStringLiteral("New features and changes land here first, and things may break occasionally. But if that's "
                       "your jam, hop in. Turning this off keeps any beta you already have until a stable release "
                       "catches up."),
        QStringLiteral("betaSwitch"), early->parentWidget(), early);

    QVBoxLayout *help = SettingsText::section(
        SettingsText::literal(QStringLiteral("Help & Diagnostics")), QStringLiteral("helpSection"), this, layout);
    QWidget *helpBox = help->parentWidget();
    m_errorReportsSwitch = labelledSwitch(QStringLiteral("Send anonymous error reports automatically"),
        QStringLiteral("When something goes wrong, a brief technical summary is sent automatically to help us fix it "
                       "faster. It includes only error types, app version, and OS version \u2014 never the contents "
                       "of your dictations, your account details, or any personal information."),
        QStringLiteral("errorReportsSwitch"), helpBox, help);
    QPushButton *included = linkButton(
        QStringLiteral("Learn what's included in these reports"), QStringLiteral("errorReportsLink"), helpBox);
    included->setFont(Theme::font(Theme::TextStyle::Caption));
    connect(included, &QPushButton::clicked, this, [this]() { openPage(QStringLiteral("/privacy#error-reports")); });
    help->addWidget(included, 0, Qt::AlignLeft);

    auto *report = new QHBoxLayout;
    report->setSpacing(8);
    m_sendReport = new QPushButton(QStringLiteral("Send Diagnostic Report"), helpBox);
    m_sendReport->setObjectName(QStringLiteral("sendReportButton"));
    report->addWidget(m_sendReport);
    m_sendingIndicator = new QProgressBar(helpBox);
    m_sendingIndicator->setObjectName(QStringLiteral("sendingIndicator"));
    // A 0–0 range makes the bar an indefinite busy indicator instead of a percentage.
    m_sendingIndicator->setRange(0, 0);
    m_sendingIndicator->setTextVisible(false);
    m_sendingIndicator->setFixedSize(48, 8);
    report->addWidget(m_sendingIndicator);
    report->addStretch(1);
    help->addLayout(report);
    m_signInToReport = SettingsText::caption(QStringLiteral("Sign in to send a diagnostic report."), helpBox);
    m_signInToReport->setObjectName(QStringLiteral("signInToReportLabel"));
    help->addWidget(m_signInToReport);

    m_automaticReportsSwitch = labelledSwitch(
        QStringLiteral("Send anonymous diagnostic reports when something goes wrong"),
        QStringLiteral("Includes app version and OS version, plus recent app logs when available. Never includes the "
                       "contents of your dictations."),
        QStringLiteral("automaticReportsSwitch"), helpBox, help);
    m_verboseSwitch = labelledSwitch(QStringLiteral("Verbose diagnostics"),
        QStringLiteral("Captures detailed logs to help our team investigate issues. Auto-disables after 24 hours."),
        QStringLiteral("verboseSwitch"), helpBox, help);
    // Set before the toggled connections below, so these initial values do not write back to their
    // stores.
    m_automaticReportsSwitch->setChecked(m_diagnosticsEnabled);
    m_verboseSwitch->setChecked(m_verboseDiagnosticsEnabled);

    QVBoxLayout *links = SettingsText::section(QStringLiteral("Links"), QStringLiteral("linksSection"), this, layout);
    const struct {
        const char *label;
        const char *objectName;
        const char *path;
    } pages[] = {
        { "Privacy policy", "privacyLink", "/privacy/quorvane" },
        { "Terms of service", "termsLink", "/terms/quorvane" },
        { "Contact support", "supportLink", "/contact?app=quorvane" },
    };
    for (const auto &page : pages) {
        QPushButton *link
            = linkButton(QString::fromLatin1(page.label), QString::fromLatin1(page.objectName), links->parentWidget());
        // Each button captures its own QString copy of the path; openPage resolves it against the
        // web site.
        connect(link, &QPushButton::clicked, this, [this, path = QString::fromLatin1(page.path)]() { openPage(path); });
        links->addWidget(link, 0, Qt::AlignLeft);
    }
    layout->addStretch(1);

    // With no update service the click does nothing; showUpdates also leaves the button disabled
    // then.
    connect(m_checkForUpdates, &QPushButton::clicked, this, [this]() {
        if (m_services.updates)
            m_services.updates->checkForUpdates();
    });
    connect(m_betaSwitch, &QCheckBox::toggled, this, &AboutPane::setBetaUpdates);
    connect(m_errorReportsSwitch, &QCheckBox::toggled, this, &AboutPane::setErrorReports);
    connect(m_sendReport, &QPushButton::clicked, this, &AboutPane::sendDiagnosticReport);
    connect(m_automaticReportsSwitch, &QCheckBox::toggled, this, &AboutPane::setDiagnosticsEnabled);
    connect(m_verboseSwitch, &QCheckBox::toggled, this, &AboutPane::setVerbose);
    if (m_services.updates)
        connect(m_services.updates, &UpdateControls::changed, this, &AboutPane::showUpdates);
    // Sign-in state can change through the account state, the account identifier or a new bridge,
    // so all three redraw the report controls.
    if (m_services.session) {
        connect(m_services.session, &AccountSessionService::accountStateChanged, this, &AboutPane::showAccount);
        connect(m_services.session, &AccountSessionService::trelvoAccountIDChanged, this, &AboutPane::showAccount);
        connect(m_services.session, &AccountSessionService::bridgeChanged, this, &AboutPane::showAccount);
    }
    // The stored switches follow their keys, whoever writes them.
    connect(m_services.defaults, &platform::Defaults::changed, this, [this](const QString &key) {
        if (key == betaEnabledKey)
            showBeta();
        else if (key == trelvo::ErrorTelemetryConsent::Keys::enabled
            || key == trelvo::ErrorTelemetryConsent::Keys::resolvedIsEU)
            showErrorReports();
    });

    // Initial draw of every derived control; setSending(false) also gives the send button its idle
    // text.
    showUpdates();
    showBeta();
    showErrorReports();
    showAccount();
    setSending(false);
}

AboutPane::~AboutPane() = default;

QString AboutPane::appVersion(const platform::BundleInfo &bundle)
{
    // A missing bundle key shows as "?": only a build number of 42 gives "? (42)", and both keys
    // give e.g. "1.4 (42)".
    const auto text = [&](const char *key) {
        const auto value = bundle.value(QString::fromLatin1(key));
        return value ? *value : QStringLiteral("?");
    };
    return text(platform::BundleKeys::ShortVersion) + QStringLiteral(" (") + text(platform::BundleKeys::BuildVersion)
        + QLatin1Char(')');
}

void AboutPane::showUpdates()
{
    // No update service counts as unable to check, with no status. The button and beta switch are
    // disabled, and the disabled-build note shows.
    const bool canCheck = m_services.updates && m_services.updates->canCheckForUpdates();
    const std::optional<QString> status
        = m_services.updates ? m_services.updates->statusMessage() : std::optional<QString>();
    m_checkForUpdates->setEnabled(canCheck);
    m_updateStatus->setText(status.value_or(QString()));
    m_updateStatus->setVisible(status.has_value());
    m_updatesDisabled->setVisible(!canCheck);
    m_betaSwitch->setEnabled(canCheck);
}

void AboutPane::showBeta()
{
    // Blocking toggled stops this redraw from calling setBetaUpdates again.
    const QSignalBlocker blocker(m_betaSwitch);
    m_betaSwitch->setChecked(m_services.defaults->boolValue(betaEnabledKey, false));
}

void AboutPane::showErrorReports()
{
    const QSignalBlocker blocker(m_errorReportsSwitch);
    m_errorReportsSwitch->setChecked(m_consent->isEnabled());
}

void AboutPane::showAccount()
{
    const bool in = signedIn();
    m_sendReport->setVisible(in);
    // The busy indicator shows only while signed in and a report is in flight.
    m_sendingIndicator->setVisible(in && m_diagnosticSending);
    m_signInToReport->setVisible(!in);
}

void AboutPane::setBetaUpdates(bool on)
{
    // Tracks through the injected hook when set, else through the product analytics. Turning beta
    // on also starts a check when one is possible now.
    m_services.defaults->setValue(betaEnabledKey, on);
    const QVariantMap properties { { QStringLiteral("enabled"), on } };
    if (m_services.track)
        m_services.track(QStringLiteral("beta_updates_setting_changed"), properties);
    else
        Analytics::track(QStringLiteral("beta_updates_setting_changed"), properties);
    if (on && m_services.updates && m_services.updates->canCheckForUpdates())
        m_services.updates->checkForUpdates();
    // Redraws from the stored value, so the switch shows what the defaults actually hold.
    showBeta();
}

void AboutPane::setErrorReports(bool on)
{
    // When the note is due, turning reports off stores nothing. The redraw below then puts the
    // switch back to the stored value.
    if (!on && m_consent->shouldShowOptOutNote()) {
        // The first attempt only asks; the switch keeps showing what is stored.
        showOptOutNote();
    } else {
        m_consent->setEnabled(on);
    }
    showErrorReports();
}

void AboutPane::showOptOutNote()
{
    // Returns when a note is already held in m_optOutNote.
    if (m_optOutNote)
        return;
    m_optOutNote = new QuorvaneOptOutNoteSheet(this);
    m_optOutNote->setAttribute(Qt::WA_DeleteOnClose);
    // Either choice marks the note as shown; only turning off changes the consent.
    connect(m_optOutNote, &QuorvaneOptOutNoteSheet::keepChosen, this, [this]() {
        m_consent->markOptOutNoteShown();
        showErrorReports();
    });
    connect(m_optOutNote, &QuorvaneOptOutNoteSheet::turnOffChosen, this, [this]() {
        m_consent->setEnabled(false);
        m_consent->markOptOutNoteShown();
        showErrorReports();
    });
    m_optOutNote->open();
}

void AboutPane::setDiagnosticsEnabled(bool on)
{
    // Written straight to the defaults; the cached flag mirrors what the switch was last set to.
    m_diagnosticsEnabled = on;
    m_services.defaults->setValue(diagnosticsEnabledKey, on);
}

void AboutPane::setVerbose(bool on)
{
    m_verboseDiagnosticsEnabled = on;
    // Verbose capture is held by the shared log buffer, not by the defaults.
    DiagnosticLogBuffer::shared().setVerbose(on);
}

void AboutPane::sendDiagnosticReport()
{
    // A click while a report is in flight is ignored; setSending also disables the button then.
    if (m_diagnosticSending)
        return;
    setSending(true);
    // The injected sender wins; otherwise the shared uploader is used. The returned task is not
    // awaited here, and the result comes back through presentReportOutcome.
    std::function<QCoro::Task<QString>()> send = m_services.sendDiagnosticReport;
    if (!send)
        send = &defaultReport;
    (void)AboutPaneReport::run(QPointer<AboutPane>(this), std::move(send), m_services.systemLog);
}

void AboutPane::setSending(bool sending)
{
    m_diagnosticSending = sending;
    m_sendReport->setText(sending ? QStringLiteral("Sending\u2026") : QStringLiteral("Send Diagnostic Report"));
    m_sendReport->setEnabled(!sending);
    // signedIn is evaluated at each call, so the indicator follows the session at the time of the
    // redraw.
    m_sendingIndicator->setVisible(sending && signedIn());
}

void AboutPane::presentReportOutcome(bool sent, const QString &code, const QString &error)
{
    // Resets the button first, so it is usable again even when no sheet is shown.
    setSending(false);
    // A report that ends after the window was closed shows nothing; its outcome is in the log.
    if (!SettingsView::settingsWindowIsVisible())
        return;
    // Success shows the returned code in a sheet given the pasteboard and scheduler. Failure shows
    // the message with a try-again choice that starts a new report.
    if (sent) {
        m_successSheet = new DiagnosticSuccessSheet(code, m_services.pasteboard, m_services.scheduler, this);
        m_successSheet->setAttribute(Qt::WA_DeleteOnClose);
        m_successSheet->open();
        return;
    }
    m_errorSheet = new DiagnosticErrorSheet(error, this);
    m_errorSheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_errorSheet, &DiagnosticErrorSheet::tryAgainChosen, this, &AboutPane::sendDiagnosticReport);
    m_errorSheet->open();
}

void AboutPane::openPage(const QString &path)
{
    // With no opener the link does nothing; the open call's result is not used.
    if (m_services.urlOpener)
        (void)m_services.urlOpener->open(m_services.page(path));
}

bool AboutPane::signedIn() const
{
    // Goes through the services, so a test override of the signed-in check applies here too.
    return m_services.hasSession();
}

} // namespace quorvane
