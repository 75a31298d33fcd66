#pragma once

#include "TrelvoAccount/telemetry/GeoProbeClient.h"
#include "platform/Defaults.h"

#include <QObject>
#include <QString>

#include <atomic>

namespace trelvo {

/// The user's consent to anonymous error reports, kept in user defaults. An explicit choice always
/// wins; without one reports are on, except where the cached region is the European Union.
/// Safe to read from any thread.
class ErrorTelemetryConsent final : public QObject
{
    Q_OBJECT
public:
    struct Keys {
        static inline const QString enabled = QStringLiteral("trelvo.error_telemetry_enabled");
        static inline const QString optOutShown = QStringLiteral("trelvo.error_telemetry_opt_out_shown");
        static inline const QString euOptInShown = QStringLiteral("trelvo.error_telemetry_eu_optin_shown");
        static inline const QString resolvedIsEU = GeoProbeClient::userDefaultsKey;
    };

    // Notice texts for hosts without their own; "[AppName]" stands for the application's name.
    static inline const QString optOutNoteTitle = QStringLiteral("Before you turn this off");
    static inline const QString optOutNoteBodyTemplate = QStringLiteral(
        "These reports are fully anonymous and help us make [AppName] better for everyone — at no cost to you.");
    static inline const QString optOutNotePrimaryLabel = QStringLiteral("Keep sending reports");
    static inline const QString optOutNoteSecondaryLabel = QStringLiteral("Turn off anyway");
    static inline const QString euOptInTitle = QStringLiteral("Help improve this app?");
    static inline const QString euOptInBodyTemplate
        = QStringLiteral("Anonymous error reports help us fix issues faster. No personal data — just crash signals.");
    static inline const QString euOptInEnableLabel = QStringLiteral("Enable");
    static inline const QString euOptInNotNowLabel = QStringLiteral("Not now");

    explicit ErrorTelemetryConsent(quorvane::platform::Defaults &defaults, QObject *parent = nullptr);

    [[nodiscard]] bool isEnabled() const;
    /// The same answer straight from `defaults`, for callers that run before a consent object exists.
    [[nodiscard]] static bool enabledIn(const quorvane::platform::Defaults &defaults);
    /// Stores the user's explicit choice.
    void setEnabled(bool enabled);

    [[nodiscard]] bool shouldShowOptOutNote() const;
    void markOptOutNoteShown();

    /// True only for a cached EU region, no explicit choice and the prompt not yet shown.
    [[nodiscard]] bool shouldShowEUOptIn() const;
    void markEUOptInShown();

Q_SIGNALS:
    /// The effective consent changed (an explicit choice or a new region answer). Emitted on the
    /// thread that wrote the setting.
    void enabledChanged(bool enabled);

private:
    void reevaluate();

    quorvane::platform::Defaults &m_defaults;
    std::atomic<bool> m_lastEnabled;
};

} // namespace trelvo
