#pragma once

#include "TrelvoAccount/client/TrelvoLogLevel.h"
#include "TrelvoAccount/telemetry/BreadcrumbEntry.h"
#include "TrelvoAccount/telemetry/CoalescedEntry.h"
#include "platform/CancellationToken.h"
#include "platform/Clock.h"
#include "platform/HttpTransport.h"
#include "platform/Scheduler.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <array>
#include <coroutine>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace trelvo {

class ErrorTelemetryConsent;

/// Reports warnings and errors anonymously to the identity service: each problem becomes a
/// fingerprint, repeats are coalesced into one counted entry, a fingerprint that fires too often
/// is silenced, and the entries are posted in batches once a minute with retries.
///
/// `observe` and `observeFromFacade` may be called from any thread and never block on the
/// network. `start`, the flush loop and the deliveries run on the scheduler's thread. The clock,
/// scheduler and consent must outlive the client.
class ErrorFirehoseClient final : public QObject
{
    Q_OBJECT
public:
    /// Uniform random number in [low, high]; used for the retry jitter.
    using RandomSource = std::function<double(double low, double high)>;

    static constexpr std::chrono::seconds coalescingWindow { 60 };
    static constexpr std::size_t maxDistinctFingerprints = 50;
    static constexpr std::size_t maxBatchSize = 50;
    static constexpr qsizetype maxBatchBytes = 262'144;
    static constexpr int circuitBreakerThreshold = 100;
    static constexpr std::chrono::seconds circuitBreakerWindow { 10 };
    static constexpr std::chrono::seconds circuitBreakerSilence { 300 };
    static constexpr std::size_t maxPendingBatches = 10;
    static constexpr std::array<double, 3> backoffSeconds { 30, 60, 120 };
    static constexpr double backoffJitterSeconds = 10;
    static constexpr std::chrono::seconds flushInterval { 60 };
    static constexpr int requestTimeoutMs = 60'000;
    /// Breaker states kept at most; idle ones are forgotten first.
    static constexpr qsizetype maxBreakerStates = 1024;

    ErrorFirehoseClient(const quorvane::platform::Clock &clock, quorvane::platform::Scheduler &scheduler,
        ErrorTelemetryConsent &consent, RandomSource random = {}, QObject *parent = nullptr);
    ~ErrorFirehoseClient() override;

    /// The process's reporter, installed by the application at start-up; null before that.
    [[nodiscard]] static ErrorFirehoseClient *shared();
    static void setShared(ErrorFirehoseClient *client);

    /// Sets what every batch carries and where it goes; `platform` and `osVersion` only when given.
    /// May be called again; the last call wins.
    void configure(const QString &appSlug, const std::optional<QString> &platform, const QString &appVersion,
        const std::optional<QString> &osVersion, const QString &installId, const QUrl &identityURL,
        quorvane::platform::HttpTransport *urlSession);

    /// Starts the flush loop; later calls do nothing. The first delivery follows a minute later.
    void start();

    /// Records one problem. `errorTypeName` is the (possibly qualified) type name of the error.
    /// Returns at once; never fails.
    void observe(const QString &severity, const QString &category, const QString &message,
        const std::optional<QString> &errorTypeName = std::nullopt, const std::optional<QString> &specId = std::nullopt,
        const std::optional<QStringList> &topFrames = std::nullopt,
        const std::optional<std::vector<BreadcrumbEntry>> &breadcrumbs = std::nullopt);

    /// The entry of the log facade: warnings and errors become observations; `event` must be
    /// text that has already been redacted, as the template step does not remove credentials.
    void observeFromFacade(TrelvoLogLevel level, const QString &event, const QMap<QString, QString> &fields,
        const std::optional<QString> &specId = std::nullopt);

    /// The message and category an `observeFromFacade` call records.
    [[nodiscard]] static QString facadeMessage(const QString &event, const QMap<QString, QString> &fields);
    [[nodiscard]] static QString facadeCategory(const QMap<QString, QString> &fields);

    /// The running system's version as major.minor.patch.
    [[nodiscard]] static QString runningOsVersion();

    // Read-only views of the state, for diagnostics and tests.
    [[nodiscard]] std::vector<CoalescedEntry> bufferedEntries() const;
    [[nodiscard]] std::vector<std::vector<CoalescedEntry>> pendingBatches() const;
    [[nodiscard]] qsizetype breakerStateCount() const;
    [[nodiscard]] bool isStarted() const;

private:
    struct CircuitBreakerState {
        int countInWindow = 0;
        quorvane::platform::TimePoint windowStart;
        std::optional<quorvane::platform::TimePoint> silencedUntil;
    };

    struct ContextSnapshot {
        QString appSlug;
        QString platform;
        QString appVersion;
        QString osVersion;
        QString dailyToken;
        QUrl identityURL;
        QPointer<quorvane::platform::HttpTransport> urlSession;
    };

    enum class Delivery { delivered, dropped, failed };

    // Shared with every running task, which checks it after each wait: once the client is gone
    // a task ends without touching it.
    struct Lifetime {
        bool alive = true;
    };
    class RetrySleep;

    // All *Locked operations expect m_mutex to be held.
    [[nodiscard]] std::vector<CoalescedEntry> drainBufferLocked(quorvane::platform::TimePoint now);
    void enqueueBatchLocked(std::vector<CoalescedEntry> entries);
    [[nodiscard]] ContextSnapshot snapshotLocked(quorvane::platform::TimePoint now);
    [[nodiscard]] CircuitBreakerState &breakerStateLocked(
        const QString &fingerprint, quorvane::platform::TimePoint now);
    void pruneBreakersLocked(quorvane::platform::TimePoint now);
    void discardQueuedLocked();
    void discardQueued();

    void flushTick();
    QCoro::Task<> sendPendingBatches();
    QCoro::Task<Delivery> sendBatch(std::vector<CoalescedEntry> entries, ContextSnapshot context);
    QCoro::Task<Delivery> sendBatchWithIds(
        std::vector<CoalescedEntry> entries, ContextSnapshot context, QString batchId, QStringList eventIds);

    const quorvane::platform::Clock &m_clock;
    quorvane::platform::Scheduler &m_scheduler;
    ErrorTelemetryConsent &m_consent;
    RandomSource m_random;
    quorvane::platform::HttpTransport *m_ownSession;

    mutable std::mutex m_mutex;
    QString m_appSlug = QStringLiteral("unknown");
    QString m_platform = QStringLiteral("mac");
    QString m_appVersion = QStringLiteral("0.0.0");
    QString m_osVersion;
    QString m_installId;
    QString m_dailyToken;
    QUrl m_identityURL;
    QPointer<quorvane::platform::HttpTransport> m_urlSession;

    std::vector<CoalescedEntry> m_buffer;
    QHash<QString, std::size_t> m_bufferIndex; // fingerprint -> position in m_buffer
    QHash<QString, CircuitBreakerState> m_circuitBreakers;
    quorvane::platform::TimePoint m_windowStart;
    int m_droppedCount = 0;
    std::deque<std::vector<CoalescedEntry>> m_pendingBatches;
    std::optional<quorvane::platform::TimerId> m_flushTimer;
    bool m_isStarted = false;

    // Tasks' waits, touched on the scheduler's thread only; the destructor ends them.
    std::shared_ptr<Lifetime> m_lifetime = std::make_shared<Lifetime>();
    struct SleepingTask {
        quorvane::platform::TimerId timer;
        std::coroutine_handle<> handle;
    };
    std::map<std::uint64_t, SleepingTask> m_sleepingTasks;
    std::uint64_t m_nextSleepKey = 0;
    // Cancelled by the destructor: ends the deliveries on the wire.
    quorvane::platform::CancellationToken m_inFlight;
};

} // namespace trelvo
