#pragma once

#include "Quorvane/diagnostics/DiagnosticError.h"
#include "Quorvane/diagnostics/DiagnosticLogEntry.h"
#include "Quorvane/diagnostics/DictationReportTrigger.h"
#include "Quorvane/diagnostics/SessionRenewal.h"
#include "platform/CancellationToken.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <optional>

namespace quorvane {

namespace platform {
class BundleInfo;
class Clock;
class Defaults;
class HttpTransport;
} // namespace platform

class DiagnosticLogBuffer;

/// Sends diagnostic reports to the identity service: a multipart POST of a small JSON metadata
/// part and a stored ZIP holding "diagnostic.json", the recent log (ring and disk merged).
/// Reports are manual (the Settings window's button) or automatic, after three failed
/// transcriptions in a row. Lives on the main thread; network waits and the disk read suspend
/// the calling task, never the thread.
class DiagnosticUploader final : public QObject, public DictationReportTrigger
{
    Q_OBJECT
public:
    /// The signed-in session's token, the bearer of a report; nothing while signed out.
    using SessionTokenProvider = std::function<std::optional<QString>()>;
    /// "granted", "denied" or "notDetermined": the microphone access at this moment.
    using MicPermissionProvider = std::function<QString()>;
    /// The number of transcript history items; nothing when there is no history.
    using HistoryCountProvider = std::function<std::optional<qint64>()>;

    struct Dependencies {
        /// Carries the reports and the health probe; must outlive the uploader.
        platform::HttpTransport *network = nullptr;
        platform::Defaults *defaults = nullptr;
        const platform::Clock *clock = nullptr;
        const platform::BundleInfo *bundle = nullptr;
        /// The ring read for reports, and where the sent-report entry goes; its disk log (when it
        /// has one) supplies the older rows.
        DiagnosticLogBuffer *logBuffer = nullptr;
        /// The identity service's base URL.
        QUrl identityBase;
        SessionTokenProvider sessionToken;
        /// The signed-in session's account id, read with the token: a report is sent again after a
        /// renewal only under that same account. None: the account of the session in use when the
        /// report goes out.
        std::function<std::optional<QString>()> sessionAccount;
        /// Keeps the session usable across a report (see `AuthorizedSender`); none: sent as it is.
        SessionRenewal renewal;
        MicPermissionProvider micPermission;
        HistoryCountProvider historyCount;
        /// The operating system's version text; the system's pretty product name when empty.
        std::function<QString()> osVersion;
        /// Source of the multipart boundary's UUID; a random one when empty.
        std::function<QUuid()> makeUuid;
        std::chrono::milliseconds requestTimeout { 30'000 };
        std::chrono::milliseconds healthTimeout { 3'000 };

        /// The app's own settings, clock, bundle, log buffer and identity URL over `network`;
        /// the caller adds the session, microphone and history providers.
        [[nodiscard]] static Dependencies standard(platform::HttpTransport *network);
    };

    static constexpr qsizetype maxMetadataBytes = 16'384;
    static constexpr qsizetype maxBlobBytes = 5'242'880;
    static constexpr int logRowLimit = 200;
    static constexpr double autoReportIntervalSeconds = 3'600.0;
    static constexpr int autoReportFailureThreshold = 3;
    static inline const QString enabledKey = QStringLiteral("trelvo.diagnosticsEnabled");
    static inline const QString throttleKey = QStringLiteral("trelvo.diagnostic_throttle");
    static inline const QString stalledReason = QStringLiteral("offline_queue_stalled");

    explicit DiagnosticUploader(Dependencies deps, QObject *parent = nullptr);
    /// A report or probe still on the wire is aborted.
    ~DiagnosticUploader() override;

    /// The application's uploader; nullptr until the app installs one with `setShared`.
    [[nodiscard]] static DiagnosticUploader *shared();
    static void setShared(DiagnosticUploader *uploader);

    /// "<identity base>/diagnostics".
    [[nodiscard]] QUrl endpoint() const;
    /// "<identity base>/health".
    [[nodiscard]] QUrl reachabilityEndpoint() const;

    /// Sends a report on the user's request and returns the service's short code. Throws
    /// `DiagnosticError` or, when the service could not be reached at all, `DiagnosticTransportError`.
    [[nodiscard]] QCoro::Task<QString> uploadManual();
    /// Sends an automatic report when reports are on, the reason was not reported in the last
    /// hour, the user is signed in and the service answers. Silent on every failure.
    QCoro::Task<void> uploadAuto(QString terminateReason);
    /// Counts a failed transcription; the third in a row starts an automatic report.
    void noteDictationFailure() override;
    /// A dictation succeeded: the count starts again from 0.
    void resetDictationFailures() override { m_consecutiveDictationFailures = 0; }

    [[nodiscard]] int consecutiveDictationFailures() const { return m_consecutiveDictationFailures; }
    /// The orchestrator sets 0 after a successful dictation.
    void setConsecutiveDictationFailures(int count) { m_consecutiveDictationFailures = count; }
    [[nodiscard]] bool isInFlight() const { return m_inFlight; }

    /// Automatic reports switched on: the stored choice, true when none is stored.
    [[nodiscard]] static bool isDiagnosticsEnabled();
    [[nodiscard]] static bool isDiagnosticsEnabled(const platform::Defaults &defaults);

    // The pieces of a report, each a pure function of its inputs.

    /// The report's metadata object.
    [[nodiscard]] QJsonObject buildMetadata(const QString &kind, const std::optional<QString> &terminateReason) const;
    /// "diagnostic.json": schema version, capture time, log rows and app stats, compact with sorted keys.
    [[nodiscard]] static QByteArray reportDocument(
        const QList<DiagnosticLogEntry> &rows, const QDateTime &capturedAt, const QString &appVersion);
    /// Ring entries plus the disk entries whose time stamp the ring lacks, stably sorted by time
    /// stamp text, the latest `logRowLimit` of them.
    [[nodiscard]] static QList<DiagnosticLogEntry> mergeLogRows(
        const QList<DiagnosticLogEntry> &ring, const QList<DiagnosticLogEntry> &disk);
    /// A report log row: the entry's keys with the exception keys in snake case.
    [[nodiscard]] static QJsonObject logRow(const DiagnosticLogEntry &entry);
    /// "1.4.2 (build 57)"; "0" stands for a missing version or build.
    [[nodiscard]] static QString appVersionString(const platform::BundleInfo &bundle);
    /// `text` cut to at most `maxBytes` bytes of UTF-8, never splitting a character.
    [[nodiscard]] static QString truncate(const QString &text, qsizetype maxBytes);
    /// The hand-built multipart body: the metadata part, then the ZIP part named
    /// "quorvane-mac-<secondsSince1970>.zip".
    [[nodiscard]] static QByteArray multipartBody(
        const QString &boundary, const QByteArray &metadataJson, const QByteArray &blob, qint64 secondsSince1970);
    /// The service's "error" text, else its "message" text, from a JSON object body.
    [[nodiscard]] static std::optional<QString> parseError(const QByteArray &body);

    /// Reason -> time (seconds since 1970) of the last accepted automatic report.
    [[nodiscard]] QHash<QString, double> throttleMap() const;

private:
    [[nodiscard]] QCoro::Task<QByteArray> buildBlob();
    [[nodiscard]] QCoro::Task<QJsonObject> post(
        QString tas, std::optional<QString> account, QJsonObject metadata, QByteArray blob);
    [[nodiscard]] QCoro::Task<bool> isReachable();
    void recordThrottleTimestamp(const QString &reason);
    [[nodiscard]] std::optional<QString> currentToken() const;
    [[nodiscard]] std::optional<QString> currentAccount() const;
    [[nodiscard]] QDateTime now() const;

    Dependencies m_deps;
    platform::CancellationToken m_lifetime;
    bool m_inFlight = false;
    int m_consecutiveDictationFailures = 0;
};

} // namespace quorvane
