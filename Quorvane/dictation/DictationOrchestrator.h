#pragma once

#include "Quorvane/dictation/DictationCapture.h"
#include "Quorvane/dictation/DictationResult.h"
#include "platform/Clock.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

namespace quorvane {

namespace platform {
class Scheduler;
} // namespace platform

class DictationHistorySink;
class DictationKeyMonitor;
class DictationReachability;
class DictationReportTrigger;
class DictationSyncPusher;
class DictationTranscriber;
class DictationVocabulary;
class Pasteboard;

/// The state machine of one dictation: the hold-to-talk key's press, release and Escape drive
/// capture, transcription, vocabulary correction, the chain of segments on the pasteboard, the
/// history and the cloud push. Lives on the main thread; the pasteboard is its only output.
class DictationOrchestrator : public QObject
{
    Q_OBJECT
public:
    // --- State -------------------------------------------------------------------------------
    struct Idle {
        bool operator==(const Idle &) const = default;
    };
    /// The key went down; capture is starting or running.
    struct Recording {
        platform::TimePoint startedAt;
        bool operator==(const Recording &) const = default;
    };
    /// The clip is with the transcription service.
    struct Transcribing {
        bool operator==(const Transcribing &) const = default;
    };
    /// `text` is the joined current chain; `copiedToClipboard` whether the pasteboard took it.
    struct Completed {
        QString text;
        bool copiedToClipboard = false;
        bool operator==(const Completed &) const = default;
    };
    /// `message` is the sentence shown to the user.
    struct Failed {
        QString message;
        bool operator==(const Failed &) const = default;
    };
    using State = std::variant<Idle, Recording, Transcribing, Completed, Failed>;

    // --- Chains ------------------------------------------------------------------------------
    /// One dictated segment of a chain. `text` is the corrected transcript, untrimmed.
    struct ChainSegment {
        QUuid id;
        QString text;
        bool isAppended = false;
        platform::TimePoint createdAt;
        bool operator==(const ChainSegment &) const = default;
    };
    using Chain = QList<ChainSegment>;

    // --- Collaborators -----------------------------------------------------------------------
    using EventTracker = std::function<void(const QString &event, const QVariantMap &properties)>;

    /// Everything the orchestrator works with. All but `tracker` must be set and outlive it;
    /// `tracker` defaults to the product analytics.
    struct Dependencies {
        DictationCapture *audio = nullptr;
        DictationKeyMonitor *hotkey = nullptr;
        DictationTranscriber *transcription = nullptr;
        DictationVocabulary *vocabulary = nullptr;
        DictationHistorySink *history = nullptr;
        DictationReachability *reachability = nullptr;
        DictationReportTrigger *reports = nullptr;
        Pasteboard *pasteboard = nullptr;
        const platform::Clock *clock = nullptr;
        platform::Scheduler *scheduler = nullptr;
        EventTracker tracker;
    };

    static inline const QString offlineMessage = QStringLiteral(
        "No internet connection. Quorvane needs internet to transcribe \u2014 reconnect and try again.");
    static inline const QString microphoneMessage = QStringLiteral(
        "Microphone access denied. Enable it in System Settings \u2192 Privacy & Security \u2192 Microphone.");
    static inline const QString silenceMessage
        = QStringLiteral("Didn't catch any audio \u2014 check that the right microphone is selected and unmuted in "
                         "System Settings \u2192 Sound.");

    explicit DictationOrchestrator(Dependencies deps, QObject *parent = nullptr);
    ~DictationOrchestrator() override;

    /// Arms dictation: installs the key handlers, starts the key monitor and forces `idle`.
    /// When the monitor cannot start its error is returned and nothing else changes.
    DictationResult<> start();

    /// Practice (onboarding test) mode; switching it off abandons a recording in progress.
    void setOnboardingTestMode(bool enabled);

    /// What the launch sequence does when `start` fails: `lastError` and a `failed` state with `message`.
    void reportStartFailure(const QString &message);
    void setLastError(const std::optional<QString> &message);

    [[nodiscard]] const State &state() const { return m_state; }
    [[nodiscard]] const std::optional<QString> &lastError() const { return m_lastError; }
    [[nodiscard]] bool isOnboardingTestMode() const { return m_isOnboardingTestMode; }
    [[nodiscard]] bool isAppendingCurrent() const { return m_isAppendingCurrent; }
    [[nodiscard]] const Chain &currentChain() const { return m_currentChain; }
    [[nodiscard]] const QList<Chain> &savedChains() const { return m_savedChains; }

    /// The cloud sync client; absent means no push after a dictation. Not owned.
    [[nodiscard]] DictationSyncPusher *sync() const { return m_sync; }
    void setSync(DictationSyncPusher *sync);

    // --- Chain operations (main thread) ------------------------------------------------------
    /// The one rule that turns a chain into text.
    [[nodiscard]] static QString joinChain(const Chain &segments);
    void removeSegment(const QUuid &id);
    void restoreChain(const Chain &segments);
    void appendChainToCurrent(const Chain &segments);
    void deleteSavedChain(const Chain &segments);
    void clearCurrentChain();
    void copyCurrentChain();
    void copyChainText(const Chain &segments);
    /// Drops the current chain and the saved ones without keeping, copying or recording anything:
    /// their texts belong to an account whose data is being cleared.
    void forgetChains();

    static constexpr int maxSavedChains = 10;

Q_SIGNALS:
    void stateChanged();
    void lastErrorChanged();
    void onboardingTestModeChanged();
    void appendingCurrentChanged();
    void currentChainChanged();
    void savedChainsChanged();
    void syncChanged();
    /// The microphone could not start (no device, or the audio system refused it); `message` is
    /// the failed state's sentence. Emitted right after that state is set.
    void captureFailed(const QString &message);

private:
    void handleHotkeyDown(bool appendHeld);
    void handleHotkeyUp();
    void handleCancel();
    QCoro::Task<> beginRecording(std::uint64_t dictation);
    void finishRecording();
    QCoro::Task<> transcriptionStep(
        std::uint64_t dictation, DictationCapture::Clip clip, QString prompt, bool testMode);
    void succeed(const QString &text, double duration);
    void fail(const DictationError &error);
    void settle();
    void settleAfterDelay();

    [[nodiscard]] bool isRecordingDictation(std::uint64_t dictation) const;
    void setState(State state);
    void forceIdle();
    void setAppendingCurrent(bool appending);
    void setCurrentChain(Chain chain);
    void setSavedChains(QList<Chain> chains);
    void saveChainIfWorthSaving();
    bool writePasteboard(const QString &text);
    void removeSavedChainsLike(const Chain &segments);
    void runLater(std::function<void()> task);
    void track(const QString &event, const QVariantMap &properties = {});
    [[nodiscard]] platform::TimePoint now() const;

    Dependencies m_deps;
    State m_state = Idle{};
    std::optional<QString> m_lastError;
    bool m_wasCanceled = false;
    bool m_isOnboardingTestMode = false;
    DictationSyncPusher *m_sync = nullptr;
    std::optional<platform::TimePoint> m_pressDownAt;
    bool m_inToggleSession = false;
    bool m_pendingRelease = false;
    bool m_isAppendingCurrent = false;
    Chain m_currentChain;
    QList<Chain> m_savedChains;
    // Identifies the dictation that began last. Work that outlives its dictation (a start task
    // that runs after Escape, a transcription that returns after a new recording began) carries
    // the number it was started for and is dropped when that is no longer the current one.
    std::uint64_t m_dictation = 0;
};

[[nodiscard]] size_t qHash(const DictationOrchestrator::ChainSegment &segment, size_t seed = 0) noexcept;

} // namespace quorvane
