/*
 * Runs hold-to-talk dictation as a state machine over Idle, Recording, Transcribing, Completed and
 * Failed. Key handlers start and end a recording, finishRecording hands the clip to a
 * transcription step, and succeed or fail show the outcome until settle returns to Idle after 1.5
 * s. Deferred steps run on later event-loop turns and first check a QPointer; recording and
 * transcription steps also check the m_dictation counter, so a cancelled or superseded dictation
 * changes nothing. Successful text grows the current chain, whose joined text goes to the
 * pasteboard; replaced chains move to a capped saved list.
 */
#include "Quorvane/dictation/DictationOrchestrator.h"

#include "Quorvane/diagnostics/Analytics.h"
#include "Quorvane/diagnostics/DictationReportTrigger.h"
#include "Quorvane/diagnostics/Log.h"
#include "Quorvane/dictation/DictationHistorySink.h"
#include "Quorvane/dictation/DictationKeyMonitor.h"
#include "Quorvane/dictation/DictationReachability.h"
#include "Quorvane/dictation/DictationSyncPusher.h"
#include "Quorvane/dictation/DictationText.h"
#include "Quorvane/dictation/DictationTranscriber.h"
#include "Quorvane/dictation/DictationVocabulary.h"
#include "Quorvane/dictation/Pasteboard.h"
#include "platform/Scheduler.h"

#include <QPointer>

#include <chrono>
#include <cmath>
#include <utility>

namespace quorvane {

namespace {

using namespace std::chrono_literals;

// A release sooner than this after its press is a tap, which switches to hands-free mode.
constexpr auto quickTapLimit = 220ms;
// Peaks below this are taken for a muted or wrong microphone.
constexpr double silencePeak = 0.01;
// A completed or failed dictation stays on screen this long before returning to idle.
constexpr auto settleDelay = 1500ms;

const QString category = QStringLiteral("dictation");

// Durations and peaks go to analytics as whole numbers, halves rounded away from zero.
qlonglong rounded(double value)
{
    // llround rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    return static_cast<qlonglong>(std::llround(value));
}

} // namespace

DictationOrchestrator::DictationOrchestrator(Dependencies deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
{
    // Every dependency except the tracker is required; a missing tracker defaults to
    // Analytics::track.
    Q_ASSERT(m_deps.audio && m_deps.hotkey && m_deps.transcription && m_deps.vocabulary && m_deps.history);
    Q_ASSERT(m_deps.reachability && m_deps.reports && m_deps.pasteboard && m_deps.clock && m_deps.scheduler);
    if (!m_deps.tracker)
        m_deps.tracker
            = [](const QString &event, const QVariantMap &properties) { Analytics::track(event, properties); };
}

DictationOrchestrator::~DictationOrchestrator() = default;

// --- Arming --------------------------------------------------------------------------------------

DictationResult<> DictationOrchestrator::start()
{
    // The handlers hold only a QPointer, so a key event after this orchestrator is destroyed does
    // nothing.
    const QPointer<DictationOrchestrator> self(this);
    m_deps.hotkey->setOnPressDown([self](bool appendHeld) {
        if (self)
            self->handleHotkeyDown(appendHeld);
    });
    m_deps.hotkey->setOnPressUp([self]() {
        if (self)
            self->handleHotkeyUp();
    });
    m_deps.hotkey->setOnCancel([self]() {
        if (self)
            self->handleCancel();
    });

    DictationResult<> started = m_deps.hotkey->start();
    // On failure the handlers stay installed, but the state, the last error and any running
    // capture are left untouched.
    if (!started)
        return started;

    // Re-arming abandons whatever dictation was under way; a capture left running would keep the
    // microphone open behind an idle display.
    if (m_deps.audio->isRecording())
        (void)m_deps.audio->stop();
    forceIdle();
    // A successful start clears any error left by an earlier failed start.
    setLastError(std::nullopt);
    return {};
}

void DictationOrchestrator::reportStartFailure(const QString &message)
{
    setLastError(message);
    // Clearing hands-free mode keeps a later release from being taken as the end of a toggle
    // session.
    m_inToggleSession = false;
    setState(Failed{message});
}

void DictationOrchestrator::setLastError(const std::optional<QString> &message)
{
    if (m_lastError == message)
        return;
    m_lastError = message;
    Q_EMIT lastErrorChanged();
}

void DictationOrchestrator::setSync(DictationSyncPusher *sync)
{
    if (m_sync == sync)
        return;
    m_sync = sync;
    Q_EMIT syncChanged();
}

void DictationOrchestrator::setOnboardingTestMode(bool enabled)
{
    if (enabled == m_isOnboardingTestMode)
        return;
    m_isOnboardingTestMode = enabled;
    Q_EMIT onboardingTestModeChanged();
    if (enabled)
        return;

    // Leaving practice mode ends a practice recording at once; a transcription under way is left
    // to finish, and its test flag was fixed when it began.
    if (m_deps.audio->isRecording())
        (void)m_deps.audio->stop();
    if (std::holds_alternative<Recording>(m_state))
        setState(Idle{});
    m_inToggleSession = false;
    // The pending release and press time are reset so the next normal dictation starts clean.
    m_pendingRelease = false;
    m_pressDownAt.reset();
}

// --- Key handlers --------------------------------------------------------------------------------

void DictationOrchestrator::handleHotkeyDown(bool appendHeld)
{
    if (m_inToggleSession) {
        // Hands-free: this press only times itself; its release ends the recording.
        m_pressDownAt = now();
        return;
    }
    // Presses while Recording, Transcribing, Completed or Failed are ignored, so a press during
    // the settle delay does not start a dictation.
    if (!std::holds_alternative<Idle>(m_state))
        return;

    m_wasCanceled = false;
    // Append mode needs something to append to: with an empty current chain, a Command press
    // starts a new chain.
    setAppendingCurrent(appendHeld && !m_currentChain.isEmpty());
    m_pressDownAt = now();
    m_pendingRelease = false;
    // Each dictation gets a new number; later steps compare it with m_dictation to drop work for
    // an older one.
    const std::uint64_t dictation = ++m_dictation;
    // The state changes before capture is started on a later turn, so a release arriving in
    // between still finds `recording` and is kept as a pending release.
    setState(Recording{now()});
    const QPointer<DictationOrchestrator> self(this);
    runLater([self, dictation]() {
        if (self)
            (void)self->beginRecording(dictation);
    });
}

void DictationOrchestrator::handleHotkeyUp()
{
    // The press time is taken and cleared before any early return, so a stale time never pairs
    // with a later release.
    const std::optional<platform::TimePoint> pressedAt = std::exchange(m_pressDownAt, std::nullopt);
    // A release with no recorded press counts as a tap. With the press at 0 ms, a release at 150
    // ms is a tap and one at 300 ms finishes the recording.
    const bool quickTap = !pressedAt || now() - *pressedAt < quickTapLimit;

    if (!std::holds_alternative<Recording>(m_state))
        return;
    if (!m_deps.audio->isRecording()) {
        // Capture has not started yet: finish as soon as it has. Never hands-free.
        m_pendingRelease = true;
        return;
    }
    // In hands-free mode any release ends the recording, short or long; the quick-tap test applies
    // only to the first release.
    if (m_inToggleSession) {
        m_inToggleSession = false;
        finishRecording();
    } else if (quickTap) {
        m_inToggleSession = true;
        // A tap starts hands-free mode, and capture keeps running until the next release.
        track(QStringLiteral("tap_toggled_on"));
    } else {
        finishRecording();
    }
}

void DictationOrchestrator::handleCancel()
{
    // Transcription is not stopped here; the flag makes transcriptionStep drop the outcome when it
    // arrives.
    if (std::holds_alternative<Transcribing>(m_state)) {
        m_wasCanceled = true;
        forceIdle();
        track(QStringLiteral("canceled"), {{QStringLiteral("stage"), QStringLiteral("transcribing")}});
    } else if (std::holds_alternative<Recording>(m_state)) {
        m_wasCanceled = true;
        (void)m_deps.audio->stop();
        forceIdle();
        track(QStringLiteral("canceled"), {{QStringLiteral("stage"), QStringLiteral("recording")}});
    }
}

// --- Recording -----------------------------------------------------------------------------------

bool DictationOrchestrator::isRecordingDictation(std::uint64_t dictation) const
{
    // Both checks are needed: a matching number alone would still match after that dictation left
    // Recording.
    return dictation == m_dictation && std::holds_alternative<Recording>(m_state);
}

QCoro::Task<> DictationOrchestrator::beginRecording(std::uint64_t dictation)
{
    // Escape or the end of practice mode may have come first; starting capture now would leave
    // the microphone open while the state says idle.
    if (!isRecordingDictation(dictation))
        co_return;

    // Being offline is caught before the microphone is asked for, so no permission prompt appears
    // for a dictation that cannot be transcribed.
    if (!m_deps.reachability->isOnline()) {
        setState(Failed{offlineMessage});
        track(QStringLiteral("dictation_failed"), {{QStringLiteral("stage"), QStringLiteral("preflight_offline")}});
        settle();
        co_return;
    }

    const QPointer<DictationOrchestrator> self(this);
    const bool granted = co_await m_deps.audio->requestPermissionIfNeeded();
    // While the permission request was awaited, the orchestrator may have been destroyed or this
    // dictation cancelled or replaced.
    if (!self || !isRecordingDictation(dictation))
        co_return;

    // A refusal is shown but, unlike offline and capture-start failures, not tracked.
    if (!granted) {
        setState(Failed{microphoneMessage});
        settle();
        co_return;
    }

    const DictationResult<> started = m_deps.audio->start();
    if (!started) {
        const DictationError &error = started.error();
        Log::warn(category, QStringLiteral("audio start failed: ") + error.description,
            ErrorInfo { error.typeName, error.description });
        setState(Failed { error.description });
        // captureFailed is emitted only for this start failure, carrying the capture service's
        // user sentence.
        Q_EMIT captureFailed(error.description);
        track(QStringLiteral("dictation_failed"),
            { { QStringLiteral("stage"), QStringLiteral("audio_start") },
                { QStringLiteral("error"), error.debugDescription } });
        settle();
        co_return;
    }

    track(QStringLiteral("dictation_started"));
    // A release that came while capture was starting is honoured now as a hold; it never enters
    // hands-free mode.
    if (m_pendingRelease) {
        m_pendingRelease = false;
        finishRecording();
    }
}

void DictationOrchestrator::finishRecording()
{
    const std::optional<DictationCapture::Clip> clip = m_deps.audio->stop();
    // No clip, such as when no audio arrived, returns to Idle with no message and no settle.
    if (!clip) {
        forceIdle();
        return;
    }
    // Clips whose loudest sample is under 0.01 are rejected before transcription; a peak of 0.004
    // goes to analytics as 4 thousandths.
    if (clip->peakMagnitude < silencePeak) {
        setState(Failed{silenceMessage});
        track(QStringLiteral("dictation_failed"),
            {{QStringLiteral("stage"), QStringLiteral("silence_gate")},
                {QStringLiteral("duration_seconds"), rounded(clip->duration)},
                {QStringLiteral("peak_magnitude"), rounded(clip->peakMagnitude * 1000.0)}});
        settle();
        return;
    }

    setState(Transcribing{});
    // The prompt is built when recording ends, so vocabulary changes during transcription do not
    // affect it.
    const QString prompt = m_deps.vocabulary->buildPrompt();
    // Read now: switching practice mode later does not change this dictation.
    const bool testMode = m_isOnboardingTestMode;
    // The number is captured so transcriptionStep can tell whether a newer dictation began
    // meanwhile.
    const std::uint64_t dictation = m_dictation;
    const QPointer<DictationOrchestrator> self(this);
    // The clip is copied into the task, because the optional holding it is gone when this function
    // returns.
    runLater([self, dictation, clip = *clip, prompt, testMode]() {
        if (self)
            (void)self->transcriptionStep(dictation, clip, prompt, testMode);
    });
}

QCoro::Task<> DictationOrchestrator::transcriptionStep(
    std::uint64_t dictation, DictationCapture::Clip clip, QString prompt, bool testMode)
{
    const QPointer<DictationOrchestrator> self(this);
    std::optional<QString> sentPrompt;
    // An empty prompt is sent as no prompt at all.
    if (!prompt.isEmpty())
        sentPrompt = prompt;
    const DictationResult<QString> outcome
        = co_await m_deps.transcription->transcribe(clip.wav, std::move(sentPrompt), testMode);
    if (!self)
        co_return;
    // A cancelled dictation's outcome is dropped, and so is one that returns after a newer
    // dictation began: it must not take over that dictation's state, chain or pasteboard.
    if (m_wasCanceled || dictation != m_dictation)
        co_return;

    if (outcome)
        succeed(outcome.value(), clip.duration);
    else
        fail(outcome.error());
}

void DictationOrchestrator::succeed(const QString &text, double duration)
{
    // The chain keeps the corrected text with its surrounding space and newlines for joinChain,
    // while history gets the trimmed text.
    const QString corrected = m_deps.vocabulary->applyCorrections(text);
    const QString trimmed = DictationText::trimWhiteSpaceAndNewlines(corrected);
    // A transcript that is empty after correction and trimming is reported with the silence
    // message.
    if (trimmed.isEmpty()) {
        setState(Failed{silenceMessage});
        track(QStringLiteral("dictation_failed"),
            {{QStringLiteral("stage"), QStringLiteral("empty_transcript")},
                {QStringLiteral("duration_seconds"), rounded(duration)}});
        settle();
        return;
    }

    const platform::TimePoint at = now();
    // Appending adds a segment marked as appended; otherwise the old chain is offered to the saved
    // list first and a new one-segment chain replaces it.
    if (m_isAppendingCurrent) {
        Chain chain = m_currentChain;
        chain.append(ChainSegment{QUuid::createUuid(), corrected, true, at});
        setCurrentChain(std::move(chain));
    } else {
        saveChainIfWorthSaving();
        setCurrentChain(Chain{ChainSegment{QUuid::createUuid(), corrected, false, at}});
    }

    const QString joined = joinChain(m_currentChain);
    // The pasteboard always gets the whole joined chain, not just this segment.
    const bool copied = writePasteboard(joined);

    DictationHistorySink &history = *m_deps.history;
    // The sync push happens only for items saved to history; with saving off, nothing is inserted
    // or pushed.
    if (history.isSavingEnabled()) {
        const DictationHistorySink::Item item{
            QUuid::createUuid(), trimmed, at, duration, std::nullopt, history.defaultDeviceLabel(), false};
        history.insertAtFront(item);
        history.persist();
        if (DictationSyncPusher *sync = m_sync) {
            const QString label = item.deviceLabel.value_or(history.defaultDeviceLabel());
            // Pushed only while this orchestrator lives and still has that sync client: one taken
            // away meanwhile may be gone.
            const QPointer<DictationOrchestrator> self(this);
            runLater([self, sync, item, label]() {
                if (self && self->m_sync == sync)
                    (void)sync->push(item.id, item.text, item.durationSeconds, label);
            });
        }
    }

    track(QStringLiteral("dictation_completed"),
        {{QStringLiteral("duration_seconds"), rounded(duration)},
            {QStringLiteral("characters"), static_cast<qlonglong>(DictationText::characterCount(corrected))},
            {QStringLiteral("is_append"), m_isAppendingCurrent}});
    if (copied)
        track(QStringLiteral("clipboard_written"), {{QStringLiteral("is_append"), m_isAppendingCurrent}});

    // Completed carries the joined chain and whether the pasteboard write was confirmed.
    setState(Completed{joined, copied});
    // The report trigger lives as long as this orchestrator, and no longer.
    const QPointer<DictationOrchestrator> self(this);
    runLater([self]() {
        if (self)
            self->m_deps.reports->resetDictationFailures();
    });
    settle();
}

void DictationOrchestrator::fail(const DictationError &error)
{
    Log::error(category, QStringLiteral("transcribe failed: ") + error.description,
        ErrorInfo{error.typeName, error.description});
    setState(Failed{error.description});
    track(QStringLiteral("dictation_failed"),
        {{QStringLiteral("stage"), QStringLiteral("transcribe")}, {QStringLiteral("error"), error.debugDescription}});
    const QPointer<DictationOrchestrator> self(this);
    runLater([self]() {
        if (self)
            self->m_deps.reports->noteDictationFailure();
    });
    settle();
}

void DictationOrchestrator::settle()
{
    const QPointer<DictationOrchestrator> self(this);
    // Each completed or failed outcome schedules its own settle 1.5 s later.
    m_deps.scheduler->after(std::chrono::duration_cast<platform::Duration>(settleDelay), [self]() {
        if (self)
            self->settleAfterDelay();
    });
}

void DictationOrchestrator::settleAfterDelay()
{
    // Every settle stands alone: it ends whichever completed or failed state it finds, and leaves
    // a newer recording or transcription alone.
    if (std::holds_alternative<Completed>(m_state) || std::holds_alternative<Failed>(m_state))
        forceIdle();
    // A capture still running behind an Idle display is stopped here, closing the microphone.
    if (std::holds_alternative<Idle>(m_state) && m_deps.audio->isRecording())
        (void)m_deps.audio->stop();
}

// --- Chains --------------------------------------------------------------------------------------

QString DictationOrchestrator::joinChain(const Chain &segments)
{
    // Joins segments with sentence punctuation: ["hello", "world"] gives "hello. world", while
    // ["Hi!", "there"] gives "Hi! there".
    QString result;
    for (const ChainSegment &segment : segments) {
        // The first segment, and any later one while the result is still empty, is also trimmed of
        // newlines.
        if (result.isEmpty()) {
            result = DictationText::trimWhiteSpaceAndNewlines(segment.text);
            continue;
        }
        // Later joins trim only white space: a newline the user dictated stays in the text.
        const QString left = DictationText::trimWhiteSpace(result);
        const QString right = DictationText::trimWhiteSpace(segment.text);
        // A result that is only white space is dropped, and the next segment starts the text.
        if (left.isEmpty()) {
            result = right;
        } else if (right.isEmpty()) {
            result = left;
        } else {
            const QString last = DictationText::lastCharacter(left);
            const bool endsSentence = last == u"." || last == u"!" || last == u"?";
            result = left + (endsSentence ? QStringLiteral(" ") : QStringLiteral(". ")) + right;
        }
    }
    return result;
}

void DictationOrchestrator::saveChainIfWorthSaving()
{
    if (m_currentChain.isEmpty())
        return;
    const QString text = DictationText::trimWhiteSpaceAndNewlines(joinChain(m_currentChain));
    if (text.isEmpty())
        return;
    // Only the most recent saved chain is checked, so the same text can still appear further down
    // the list.
    if (!m_savedChains.isEmpty() && joinChain(m_savedChains.first()) == text)
        return;
    QList<Chain> saved = m_savedChains;
    saved.prepend(m_currentChain);
    // The newest chain is at the front; beyond maxSavedChains the oldest are cut from the end.
    if (saved.size() > maxSavedChains)
        saved.resize(maxSavedChains);
    setSavedChains(std::move(saved));
}

void DictationOrchestrator::removeSegment(const QUuid &id)
{
    const auto found = std::find_if(
        m_currentChain.cbegin(), m_currentChain.cend(), [&id](const ChainSegment &s) { return s.id == id; });
    if (found == m_currentChain.cend())
        return;
    const qsizetype index = found - m_currentChain.cbegin();
    Chain chain = m_currentChain;
    chain.removeAt(index);
    // Whichever segment becomes first no longer counts as appended.
    if (index == 0 && !chain.isEmpty())
        chain.first().isAppended = false;
    // The pasteboard is rewritten with what remains; removing the last segment writes an empty
    // text.
    setCurrentChain(std::move(chain));
    (void)writePasteboard(joinChain(m_currentChain));
    track(QStringLiteral("segment_removed"),
        {{QStringLiteral("remaining_segments"), static_cast<qlonglong>(m_currentChain.size())}});
}

void DictationOrchestrator::removeSavedChainsLike(const Chain &segments)
{
    const QString text = joinChain(segments);
    QList<Chain> saved = m_savedChains;
    // Chains are matched by joined text, so every saved chain that reads the same is removed,
    // whatever its segments.
    saved.removeIf([&text](const Chain &chain) { return joinChain(chain) == text; });
    setSavedChains(std::move(saved));
}

void DictationOrchestrator::restoreChain(const Chain &segments)
{
    if (segments.isEmpty())
        return;
    // The chain being replaced is offered to the saved list before the restored one takes its
    // place and is then removed from that list.
    if (!m_currentChain.isEmpty())
        saveChainIfWorthSaving();
    setCurrentChain(segments);
    const QString joined = joinChain(m_currentChain);
    (void)writePasteboard(joined);
    removeSavedChainsLike(segments);
    track(QStringLiteral("chain_restored"),
        {{QStringLiteral("segments"), static_cast<qlonglong>(segments.size())},
            {QStringLiteral("characters"), static_cast<qlonglong>(DictationText::characterCount(joined))}});
}

void DictationOrchestrator::appendChainToCurrent(const Chain &segments)
{
    if (segments.isEmpty())
        return;
    Chain chain = m_currentChain;
    const bool startsChain = chain.isEmpty();
    for (qsizetype k = 0; k < segments.size(); ++k) {
        ChainSegment copy = segments.at(k);
        // Only the first copied segment of a previously empty chain is unappended; all others are
        // marked appended.
        copy.isAppended = !(k == 0 && startsChain);
        chain.append(copy);
    }
    setCurrentChain(std::move(chain));
    (void)writePasteboard(joinChain(m_currentChain));
    removeSavedChainsLike(segments);
    track(QStringLiteral("chain_appended_from_saved"),
        {{QStringLiteral("added_segments"), static_cast<qlonglong>(segments.size())},
            {QStringLiteral("current_segments"), static_cast<qlonglong>(m_currentChain.size())}});
}

void DictationOrchestrator::deleteSavedChain(const Chain &segments)
{
    removeSavedChainsLike(segments);
    track(QStringLiteral("saved_chain_deleted"));
}

void DictationOrchestrator::clearCurrentChain()
{
    if (m_currentChain.isEmpty())
        return;
    saveChainIfWorthSaving();
    // Clearing also empties the pasteboard, after the old chain has been offered to the saved
    // list.
    setCurrentChain({});
    (void)writePasteboard(QString());
    track(QStringLiteral("chain_cleared"));
}

void DictationOrchestrator::forgetChains()
{
    // Unlike clearCurrentChain, nothing is saved and the pasteboard is not touched.
    setCurrentChain({});
    setSavedChains({});
}

void DictationOrchestrator::copyCurrentChain()
{
    const QString text = joinChain(m_currentChain);
    // An empty chain leaves the pasteboard as it is.
    if (text.isEmpty())
        return;
    (void)writePasteboard(text);
    track(QStringLiteral("chain_recopied"));
}

void DictationOrchestrator::copyChainText(const Chain &segments)
{
    const QString text = joinChain(segments);
    if (text.isEmpty())
        return;
    (void)writePasteboard(text);
    track(QStringLiteral("chain_text_copied"),
        {{QStringLiteral("characters"), static_cast<qlonglong>(DictationText::characterCount(text))}});
}

// --- Helpers -------------------------------------------------------------------------------------

void DictationOrchestrator::setState(State state)
{
    // Equal states emit nothing, so repeated forceIdle calls are quiet.
    if (m_state == state)
        return;
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

void DictationOrchestrator::forceIdle()
{
    // Hands-free mode only makes sense inside a recording; left set, it would swallow every later
    // press and leave the key dead.
    m_inToggleSession = false;
    setState(Idle{});
}

void DictationOrchestrator::setAppendingCurrent(bool appending)
{
    if (m_isAppendingCurrent == appending)
        return;
    m_isAppendingCurrent = appending;
    Q_EMIT appendingCurrentChanged();
}

void DictationOrchestrator::setCurrentChain(Chain chain)
{
    if (m_currentChain == chain)
        return;
    m_currentChain = std::move(chain);
    Q_EMIT currentChainChanged();
}

void DictationOrchestrator::setSavedChains(QList<Chain> chains)
{
    if (m_savedChains == chains)
        return;
    m_savedChains = std::move(chains);
    Q_EMIT savedChainsChanged();
}

bool DictationOrchestrator::writePasteboard(const QString &text)
{
    // Returns whether the pasteboard confirmed the write; only succeed uses the answer.
    return m_deps.pasteboard->writeText(text);
}

void DictationOrchestrator::runLater(std::function<void()> task)
{
    // Work the design starts "as a task" runs on a later turn of the event loop, never inline.
    m_deps.scheduler->after(platform::Duration{0}, std::move(task));
}

void DictationOrchestrator::track(const QString &event, const QVariantMap &properties)
{
    m_deps.tracker(event, properties);
}

platform::TimePoint DictationOrchestrator::now() const
{
    return m_deps.clock->now();
}

size_t qHash(const DictationOrchestrator::ChainSegment &segment, size_t seed) noexcept
{
    // Hashes every field; the creation time enters as its raw tick count.
    return qHashMulti(seed, segment.id, segment.text, segment.isAppended,
        static_cast<qint64>(segment.createdAt.time_since_epoch().count()));
}

} // namespace quorvane
