#pragma once

#include "Quorvane/settings/SettingsServices.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace trelvo {
class ErrorTelemetryConsent;
}

namespace quorvane {

class DiagnosticErrorSheet;
class DiagnosticSuccessSheet;
class QuorvaneOptOutNoteSheet;
struct AboutPaneReport;

/// The About pane: the application's name and version, the update controls, beta updates, and
/// Help & Diagnostics (anonymous error reports with a one-time note before they are turned off,
/// sending a diagnostic report with its outcome, automatic reports, verbose logging), then links
/// to the legal and support pages.
class AboutPane : public QWidget
{
    Q_OBJECT
public:
    static inline const QString betaEnabledKey = QStringLiteral("quorvane.updates.betaEnabled");
    static inline const QString diagnosticsEnabledKey = QStringLiteral("trelvo.diagnosticsEnabled");

    AboutPane(const SettingsServices &services, QWidget *parent = nullptr);
    ~AboutPane() override;

    /// "<short version> (<build number>)", each "?" when the bundle lacks it.
    [[nodiscard]] static QString appVersion(const platform::BundleInfo &bundle);

    /// Sends a report of kind "manual" unless one from this pane is on its way, then shows its
    /// code or why it failed, as long as the Settings window is still shown.
    void sendDiagnosticReport();
    [[nodiscard]] bool isSendingReport() const { return m_diagnosticSending; }

    /// Shows the report row for the session there is now.
    void showAccount();

private:
    friend struct AboutPaneReport;

    void showUpdates();
    void showBeta();
    void showErrorReports();
    void setBetaUpdates(bool on);
    void setErrorReports(bool on);
    void showOptOutNote();
    void setDiagnosticsEnabled(bool on);
    void setVerbose(bool on);
    void setSending(bool sending);
    void presentReportOutcome(bool sent, const QString &code, const QString &error);
    void openPage(const QString &path);
    [[nodiscard]] bool signedIn() const;

    SettingsServices m_services;
    std::unique_ptr<trelvo::ErrorTelemetryConsent> m_consent;
    QPushButton *m_checkForUpdates = nullptr;
    QLabel *m_updateStatus = nullptr;
    QLabel *m_updatesDisabled = nullptr;
    QCheckBox *m_betaSwitch = nullptr;
    QCheckBox *m_errorReportsSwitch = nullptr;
    QPushButton *m_sendReport = nullptr;
    QProgressBar *m_sendingIndicator = nullptr;
    QLabel *m_signInToReport = nullptr;
    QCheckBox *m_automaticReportsSwitch = nullptr;
    QCheckBox *m_verboseSwitch = nullptr;

    // View state: read once when the pane is made, then following the user's switching.
    bool m_diagnosticsEnabled = true;
    bool m_verboseDiagnosticsEnabled = false;
    bool m_diagnosticSending = false;
    QPointer<QuorvaneOptOutNoteSheet> m_optOutNote;
    QPointer<DiagnosticSuccessSheet> m_successSheet;
    QPointer<DiagnosticErrorSheet> m_errorSheet;
};

} // namespace quorvane
