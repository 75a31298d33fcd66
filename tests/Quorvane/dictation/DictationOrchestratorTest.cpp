/*
 * Drives DictationOrchestrator through the fixture's fakes and checks where a dictation's text
 * ends up: the chain, the pasteboard, the history, the sync push and analytics. Further tests
 * cover appending with Command and a table of failures that must keep earlier results and settle
 * back to idle. Others cover practice mode, Escape, re-arming and deferred tasks that outlive
 * their orchestrator. A last test repeats the release-before-capture path on the real Qt event
 * loop with the system clock.
 */
#include "DictationFixture.h"

#include "Quorvane/diagnostics/DiagnosticLogBuffer.h"
#include "platform/fake/InMemoryDefaults.h"
#include "platform/fake/RecordingSystemLog.h"
#include "platform/linux/QtScheduler.h"
#include "platform/linux/SystemClock.h"
#include "tests/support/RunTask.h"

#include <QSignalSpy>

#include <functional>

namespace quorvane::test {
namespace {

using O = DictationOrchestrator;

// --- Success path ---------------------------------------------------------------------------------

TEST_F(DictationFixture, SuccessKeepsTheCorrectedTextInTheChainAndTheTrimmedTextInHistory)
{
    // Padding the corrected text with spaces and a newline shows which consumers get the untrimmed
    // text (the chain and the analytics count) and which get the trimmed one (pasteboard, state,
    // history, push).
    vocabulary.correct
        = [](const QString &text) { return QStringLiteral("  ") + QString(text).replace("helo", "hello") + "\n"; };
    // With a manual transcriber the reply is given by hand, so the completion moment can be read
    // right after it.
    transcriber.manual = true;

    dictate();
    transcriber.reply(0, QStringLiteral("helo 👨‍👩‍👧"));
    // No virtual time passes between the reply and this read, so the chain segment and the history
    // item must carry exactly this time point.
    const platform::TimePoint finishedAt = time.now();

    const QString untrimmed = QStringLiteral("  hello 👨‍👩‍👧\n");
    const QString trimmed = QStringLiteral("hello 👨‍👩‍👧");
    ASSERT_EQ(orchestrator->currentChain().size(), 1);
    const O::ChainSegment segment = orchestrator->currentChain().first();
    EXPECT_EQ(segment.text, untrimmed);
    EXPECT_FALSE(segment.isAppended);
    EXPECT_EQ(segment.createdAt, finishedAt);
    EXPECT_EQ(pasteboard.writes, QStringList { trimmed });
    // The second field is true because the pasteboard accepted the write; a refusing pasteboard
    // gives false (see RefusedPasteboardStillCompletesWithoutClipboardEvent).
    EXPECT_EQ(state(), O::State(O::Completed { trimmed, true }));

    ASSERT_EQ(history.items.size(), 1);
    const DictationHistorySink::Item item = history.items.first();
    EXPECT_EQ(item.text, trimmed);
    EXPECT_EQ(item.createdAt, finishedAt);
    EXPECT_DOUBLE_EQ(item.durationSeconds, 2.5);
    EXPECT_EQ(item.deviceLabel, QStringLiteral("Test Box"));
    EXPECT_FALSE(item.remoteID.has_value());
    EXPECT_FALSE(item.favorite);
    EXPECT_EQ(history.persists, 1);

    // The push and the reset of the failure count are started as tasks, not run inline.
    EXPECT_TRUE(sync.pushes.isEmpty());
    EXPECT_EQ(reports.resets, 0);
    // A zero-length advance runs the tasks already queued without moving the clock.
    wait(0);
    ASSERT_EQ(sync.pushes.size(), 1);
    // The push refers to the history item by its local id, so both must come from the same item.
    EXPECT_EQ(sync.pushes[0].localID, item.id);
    EXPECT_EQ(sync.pushes[0].transcript, trimmed);
    EXPECT_DOUBLE_EQ(sync.pushes[0].durationSeconds, 2.5);
    EXPECT_EQ(sync.pushes[0].deviceLabel, QStringLiteral("Test Box"));
    EXPECT_EQ(reports.resets, 1);

    // 2.5 s rounds away from zero; the family emoji is one character, so "  hello X\n" counts 10.
    const QVariantMap completed = analytics.last("dictation_completed");
    EXPECT_EQ(completed.value("duration_seconds").toLongLong(), 3);
    // The trimmed text "hello X" would count 7, so 10 proves the count is taken on the untrimmed
    // chain text.
    EXPECT_EQ(completed.value("characters").toLongLong(), 10);
    EXPECT_EQ(completed.value("is_append"), QVariant(false));
    EXPECT_EQ(analytics.last("clipboard_written"), (QVariantMap { { "is_append", false } }));
}

TEST_F(DictationFixture, CommandAppendsToTheCurrentChainOnlyWhenThereIsOne)
{
    // replyText is what the automatic fake transcriber answers; without it the reply is "hello
    // world".
    transcriber.replyText = "one";
    dictate(/*command=*/true);
    EXPECT_FALSE(orchestrator->isAppendingCurrent()) << "nothing to append to yet";
    // 1500 ms after completion the state settles back to idle; a press while still completed is
    // ignored (see the timeline tests).
    wait(1500);

    transcriber.replyText = "two";
    dictate(true);
    EXPECT_TRUE(orchestrator->isAppendingCurrent());
    ASSERT_EQ(orchestrator->currentChain().size(), 2);
    EXPECT_TRUE(orchestrator->currentChain()[1].isAppended);
    // The pasteboard gets the whole chain joined with ". " ("one" + ". " + "two"), while history
    // keeps each segment on its own, newest first.
    EXPECT_EQ(pasteboard.current(), "one. two");
    EXPECT_EQ(state(), O::State(O::Completed { "one. two", true }));
    EXPECT_EQ(history.texts(), (QStringList { "two", "one" }));
    EXPECT_EQ(analytics.last("dictation_completed").value("is_append"), QVariant(true));
    // Appending keeps the chain current, so nothing is put aside yet.
    EXPECT_TRUE(orchestrator->savedChains().isEmpty());
    wait(1500);

    // Without Command the chain is put aside and a new one begins.
    transcriber.replyText = "three";
    dictate(false);
    EXPECT_EQ(pasteboard.current(), "three");
    ASSERT_EQ(orchestrator->savedChains().size(), 1);
    // joinChain on the saved chain gives the same joined text that was on the pasteboard before.
    EXPECT_EQ(O::joinChain(orchestrator->savedChains().first()), "one. two");
}

TEST_F(DictationFixture, HistoryAndPushFollowTheSavingSettingAndTheSyncClient)
{
    // With saving off the text still reaches the pasteboard and the chain, but no history item,
    // persist or push is made.
    history.savingEnabled = false;
    dictate();
    wait(0);
    EXPECT_EQ(pasteboard.current(), "hello world");
    EXPECT_EQ(orchestrator->currentChain().size(), 1);
    EXPECT_TRUE(history.items.isEmpty());
    EXPECT_EQ(history.persists, 0);
    EXPECT_TRUE(sync.pushes.isEmpty());
    wait(1500);

    history.savingEnabled = true;
    // Saving on without a sync client: the history item is stored and no push is made.
    orchestrator->setSync(nullptr);
    dictate();
    wait(0);
    EXPECT_EQ(history.items.size(), 1);
    EXPECT_TRUE(sync.pushes.isEmpty());
}

TEST_F(DictationFixture, RefusedPasteboardStillCompletesWithoutClipboardEvent)
{
    // A refused write still completes, with the flag false and no "clipboard_written" event;
    // history is saved as usual.
    pasteboard.accepts = false;
    dictate();
    EXPECT_EQ(state(), O::State(O::Completed { "hello world", false }));
    EXPECT_EQ(analytics.names(), (QStringList { "dictation_started", "dictation_completed" }));
    EXPECT_EQ(history.items.size(), 1);
}

TEST_F(DictationFixture, PromptAndPracticeFlagAreTakenWhenTheRecordingEnds)
{
    transcriber.manual = true;
    dictate();
    ASSERT_EQ(transcriber.calls.size(), 1);
    // The first round has no vocabulary prompt and practice mode is off.
    EXPECT_FALSE(transcriber.calls[0]->prompt.has_value()) << "an empty prompt is not sent";
    EXPECT_FALSE(transcriber.calls[0]->onboardingTest);
    EXPECT_EQ(transcriber.calls[0]->wav, QByteArray("RIFF-clip"));
    transcriber.reply(0, "x");
    wait(1500);

    vocabulary.prompt = "Acme Labs";
    // The prompt and the practice flag are read when recording ends, so these values apply to the
    // dictation that starts next.
    orchestrator->setOnboardingTestMode(true);
    dictate();
    // Leaving practice mode while the clip is with the service does not touch that dictation.
    orchestrator->setOnboardingTestMode(false);
    ASSERT_EQ(transcriber.calls.size(), 2);
    EXPECT_EQ(transcriber.calls[1]->prompt, std::optional<QString>("Acme Labs"));
    EXPECT_TRUE(transcriber.calls[1]->onboardingTest);
    // Still transcribing because the manual transcriber has not replied to call 1 yet.
    EXPECT_EQ(stateName(state()), "transcribing");
    transcriber.reply(1, "y");
    EXPECT_EQ(stateName(state()), "completed");
}

// --- Failures -------------------------------------------------------------------------------------

struct FailureCase {
    const char *name;
    // Runs after a first successful dictation and before the failing one.
    std::function<void(DictationFixture &)> arrange;
    O::State expected;
    // Every analytics name from the failing dictation, in order; events from the earlier round are
    // cleared first.
    QStringList events;
    QVariantMap failedProperties; // of "dictation_failed"; empty when none is recorded
    // Capture starts counted during the failing dictation only.
    int captureStarts;
    // Expected reports.failures; in the table only the transcription error is counted.
    int countedFailures;
};

// Lets GoogleTest print a case by its name in failure messages instead of dumping its bytes.
void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class DictationFailureTest : public DictationFixture, public ::testing::WithParamInterface<FailureCase>
{
};

// The description becomes the Failed message; the debug description is what "dictation_failed"
// carries as "error".
const DictationError engineError { "CaptureError", "Audio engine failed to start: device busy",
    "engineStartFailed(underlying: device busy)" };
const DictationError transcribeError { "TranscribeError", "Something went wrong while transcribing. Please try again.",
    "http(status: 500, body: \"boom\")" };

// Rows follow the order of the stages. Offline and microphone refusal stop before capture starts,
// so there are 0 starts and no "dictation_started", and a refused microphone records no event at
// all. A capture that fails to start counts 1 start but still no "dictation_started". Silence and
// a blank transcript fail after recording, with "duration_seconds" 3 as in the success test. The
// blank reply holds U+2028, which the newline trim also strips, so it counts as empty.
const FailureCase failureCases[] = {
    { "offline", [](DictationFixture &f) { f.reachability.online = false; }, O::Failed { O::offlineMessage },
        { "dictation_failed" }, { { "stage", "preflight_offline" } }, 0, 0 },
    { "microphone_refused", [](DictationFixture &f) { f.capture.permission = false; },
        O::Failed { O::microphoneMessage }, {}, {}, 0, 0 },
    { "capture_fails_to_start", [](DictationFixture &f) { f.capture.startError = engineError; },
        O::Failed { engineError.description }, { "dictation_failed" },
        { { "stage", "audio_start" }, { "error", engineError.debugDescription } }, 1, 0 },
    { "silence_below_gate", [](DictationFixture &f) { f.capture.clip->peakMagnitude = 0.0099; },
        O::Failed { O::silenceMessage }, { "dictation_started", "dictation_failed" },
        { { "stage", "silence_gate" }, { "duration_seconds", 3LL }, { "peak_magnitude", 10LL } }, 1, 0 },
    { "blank_transcript", [](DictationFixture &f) { f.transcriber.replyText = " \n\u2028\t "; },
        O::Failed { O::silenceMessage }, { "dictation_started", "dictation_failed" },
        { { "stage", "empty_transcript" }, { "duration_seconds", 3LL } }, 1, 0 },
    { "transcription_error", [](DictationFixture &f) { f.transcriber.error = transcribeError; },
        O::Failed { transcribeError.description }, { "dictation_started", "dictation_failed" },
        { { "stage", "transcribe" }, { "error", transcribeError.debugDescription } }, 1, 1 },
};

TEST_P(DictationFailureTest, FailsWithItsSentenceAndSettles)
{
    const FailureCase &c = GetParam();
    // A first dictation fills the chain, the pasteboard and the history; a failure keeps them.
    dictate();
    // Lets the first dictation settle to idle so the next press is not ignored.
    wait(1500);
    const auto chain = orchestrator->currentChain();
    analytics.events.clear();
    // Applied only now, so the first dictation still succeeded.
    c.arrange(*this);

    const int startsBefore = capture.starts;
    dictate();
    // Runs any queued tasks, such as the failure count update, before the counters are compared.
    wait(0);
    EXPECT_EQ(state(), c.expected);
    EXPECT_EQ(analytics.names(), c.events);
    if (!c.failedProperties.isEmpty()) {
        EXPECT_EQ(analytics.last("dictation_failed"), c.failedProperties);
    }
    EXPECT_EQ(capture.starts - startsBefore, c.captureStarts);
    EXPECT_EQ(reports.failures, c.countedFailures);
    EXPECT_EQ(orchestrator->currentChain(), chain);
    EXPECT_EQ(pasteboard.writes, QStringList { "hello world" });
    EXPECT_EQ(history.items.size(), 1);
    // No failure stage may leave the microphone open.
    EXPECT_FALSE(capture.isRecording());

    // A failure settles back to idle after the same 1500 ms as a completion.
    wait(1500);
    EXPECT_EQ(stateName(state()), "idle");
}

// Each case's name becomes the test's suffix, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Failures, DictationFailureTest, ::testing::ValuesIn(failureCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DictationFixture, SilenceGateIsStrict)
{
    // A peak of exactly 0.01 passes while 0.0099 fails, so only peaks below 0.01 are rejected.
    capture.clip->peakMagnitude = 0.01;
    dictate();
    EXPECT_EQ(stateName(state()), "completed");
}

TEST_F(DictationFixture, NoAudioReturnsStraightToIdle)
{
    // Without a clip the recording yields no audio: the orchestrator goes straight back to idle,
    // with no failure event and no settle timer queued.
    capture.clip.reset();
    keys.press();
    wait(500);
    keys.release();
    EXPECT_EQ(stateName(state()), "idle");
    EXPECT_EQ(analytics.names(), QStringList { "dictation_started" });
    EXPECT_EQ(time.pendingCount(), 0u) << "no settle after an empty recording";
}

TEST_F(DictationFixture, TranscriptionErrorIsLoggedUnderDictation)
{
    platform::InMemoryDefaults defaults;
    platform::RecordingSystemLog systemLog;
    DiagnosticLogBuffer buffer({ &defaults, &time, &systemLog, nullptr });
    // Installed as the shared buffer so the orchestrator's logging reaches this local instance.
    DiagnosticLogBuffer::setShared(&buffer);
    transcriber.error = transcribeError;

    dictate();
    // Cleared while the local buffer still exists, since the buffer is destroyed at the end of the
    // test.
    DiagnosticLogBuffer::setShared(nullptr);

    const auto entries = buffer.snapshot();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].level, "error");
    EXPECT_EQ(entries[0].category, "dictation");
    // The entry text is "transcribe failed: " followed by the user-facing description, and the
    // exception type is the error's type name.
    EXPECT_EQ(entries[0].msg, "transcribe failed: " + transcribeError.description);
    EXPECT_EQ(entries[0].exceptionType, std::optional<QString>("TranscribeError"));
}

// --- Practice mode, arming, settling ----------------------------------------------------------------

TEST_F(DictationFixture, LeavingPracticeModeAbandonsTheRecording)
{
    QSignalSpy modeChanges(orchestrator.get(), &O::onboardingTestModeChanged);
    orchestrator->setOnboardingTestMode(true);
    orchestrator->setOnboardingTestMode(true);
    // Setting the same mode twice signals only once.
    EXPECT_EQ(modeChanges.count(), 1);

    keys.press();
    wait(100);
    // Released after 100 ms, which is under the 220 ms press that counts as a hold, so recording
    // carries on hands-free.
    keys.release(); // hands-free
    ASSERT_TRUE(capture.isRecording());
    // Leaving practice mode stops the running capture and returns to idle without waiting for a
    // release.
    orchestrator->setOnboardingTestMode(false);
    EXPECT_FALSE(capture.isRecording());
    EXPECT_EQ(stateName(state()), "idle");

    // The hands-free session ended with it: the next press starts a fresh dictation.
    dictate();
    EXPECT_EQ(stateName(state()), "completed");
}

TEST_F(DictationFixture, LeavingPracticeModeBeforeCaptureStartsKeepsTheMicrophoneOff)
{
    orchestrator->setOnboardingTestMode(true);
    keys.press();
    // Practice mode ends between the press and the start of capture: capture never starts and no
    // analytics event is recorded, even after the deferred work has had time to run.
    orchestrator->setOnboardingTestMode(false);
    wait(2000);
    EXPECT_EQ(capture.starts, 0);
    EXPECT_EQ(stateName(state()), "idle");
    EXPECT_TRUE(analytics.events.isEmpty());
}

// Escape between the press and the start of capture cancels the dictation; the offline check that
// would have run next must not turn it into a failure.
TEST_F(DictationFixture, EscapeBeforeCaptureStartsWhileOfflineStaysCancelled)
{
    reachability.online = false;
    keys.press();
    keys.escape();
    wait(2000);
    EXPECT_EQ(stateName(state()), "idle");
    EXPECT_EQ(capture.starts, 0);
    // Only the cancel is recorded, with no "dictation_failed" from the offline check.
    EXPECT_EQ(analytics.names(), QStringList { QStringLiteral("canceled") });
}

TEST_F(DictationFixture, StartFailureKeepsStateAndReportsTheError)
{
    const DictationError refused { "MonitorError", "Input Monitoring permission is required.", "permissionRequired" };
    // A failing key monitor start; clearing onPressDown first shows that start() installs the
    // handlers even when it fails.
    keys.startError = refused;
    keys.onPressDown = nullptr;

    const DictationResult<> result = orchestrator->start();
    ASSERT_FALSE(result.hasValue());
    EXPECT_EQ(result.error(), refused);
    EXPECT_TRUE(keys.onPressDown) << "handlers stay installed";

    // Only reportStartFailure, not the failed start() itself, puts the description into lastError
    // and the Failed state.
    orchestrator->reportStartFailure(refused.description);
    EXPECT_EQ(orchestrator->lastError(), refused.description);
    EXPECT_EQ(state(), O::State(O::Failed { refused.description }));

    keys.startError.reset();
    // A successful start clears lastError and returns the state to idle.
    ASSERT_TRUE(orchestrator->start().hasValue());
    EXPECT_FALSE(orchestrator->lastError().has_value());
    EXPECT_EQ(stateName(state()), "idle");
}

TEST_F(DictationFixture, RearmingStopsARunningCapture)
{
    keys.press();
    wait(300);
    ASSERT_TRUE(capture.isRecording());
    // Re-arming while recording stops the capture and forces idle.
    ASSERT_TRUE(orchestrator->start().hasValue());
    EXPECT_FALSE(capture.isRecording());
    EXPECT_EQ(stateName(state()), "idle");
}

TEST_F(DictationFixture, KeyHandlersDoNothingOnceTheOrchestratorIsGone)
{
    // The fake key monitor still holds the handlers of the destroyed orchestrator; calling them
    // must not start capture.
    orchestrator.reset();
    keys.press();
    keys.release();
    keys.escape();
    wait(2000);
    EXPECT_EQ(capture.starts, 0);
}

// The push and the failure count's updates run as tasks on a later turn: by then the orchestrator
// may be gone (and what it was given with it), or its sync client taken away. Such a task does
// nothing.
TEST_F(DictationFixture, DeferredWorkOutlivedByItsOrchestratorDoesNothing)
{
    transcriber.manual = true;
    dictate();
    // The reply queues the push and the failure count reset; destroying the orchestrator before
    // wait(0) must drop both.
    transcriber.reply(0, QStringLiteral("hello"));
    orchestrator.reset();
    wait(0);
    EXPECT_TRUE(sync.pushes.isEmpty());
    EXPECT_EQ(reports.resets, 0);

    // The fake transcriber keeps its call list across rebuilds, so this round's call is index 1
    // and the next round's is 2.
    build();
    dictate();
    transcriber.fail(1, transcribeError);
    orchestrator.reset();
    wait(0);
    // The failure count update was queued but must not run once its orchestrator is gone.
    EXPECT_EQ(reports.failures, 0);

    build();
    dictate();
    transcriber.reply(2, QStringLiteral("hello"));
    // Removing the sync client before the task runs drops the push, but the reset still runs,
    // making this round's reset the only one counted.
    orchestrator->setSync(nullptr);
    wait(0);
    EXPECT_TRUE(sync.pushes.isEmpty());
    EXPECT_EQ(reports.resets, 1);
}

TEST_F(DictationFixture, SettleLeavesANewerRecordingAlone)
{
    dictate();
    wait(500);
    // 500 ms into the 1500 ms settle, so the settle is still queued when the state is forced to
    // idle.
    ASSERT_TRUE(orchestrator->start().hasValue()); // forces idle while the settle is pending
    keys.press();
    // 500 + 1200 ms passes the settle's due time while the new recording is running; the settle
    // must leave it untouched.
    wait(1200); // the settle falls due here
    EXPECT_EQ(stateName(state()), "recording");
    EXPECT_TRUE(capture.isRecording());
}

TEST_F(DictationFixture, SettleStopsAStrayCapture)
{
    dictate();
    // Marks the capture as running with no dictation owning it; the settle must stop it anyway.
    capture.recording = true; // a capture nobody owns any more
    wait(1500);
    EXPECT_EQ(stateName(state()), "idle");
    EXPECT_FALSE(capture.isRecording());
}

TEST_F(DictationFixture, StateSignalsOnlyOnChange)
{
    QSignalSpy stateChanges(orchestrator.get(), &O::stateChanged);
    QSignalSpy syncChanges(orchestrator.get(), &O::syncChanged);
    dictate();
    wait(1500);
    // A second start() while already idle and re-setting the same sync client must emit nothing.
    EXPECT_EQ(stateChanges.count(), 4); // recording, transcribing, completed, idle
    ASSERT_TRUE(orchestrator->start().hasValue());
    EXPECT_EQ(stateChanges.count(), 4);
    orchestrator->setSync(&sync);
    EXPECT_EQ(syncChanges.count(), 0);
}

// The same road on the real event loop: work started "as a task" must run on a later turn, so the
// release that arrives before capture has started is still seen as a pending release.
TEST(DictationOrchestratorEventLoop, ReleaseBeforeCaptureStartsFinishesTheDictation)
{
    // The real Qt scheduler and system clock replace the virtual time, so deferred work only runs
    // when the event loop turns.
    platform::QtScheduler scheduler;
    platform::SystemClock clock;
    FakeCapture capture;
    FakeKeyMonitor keys;
    FakeTranscriber transcriber;
    FakeVocabulary vocabulary;
    FakeHistory history;
    FakeReachability reachability;
    FakeReports reports;
    FakePasteboard pasteboard;
    // No sync client is set, so no push is expected; the last argument is an analytics sink that
    // discards every event.
    O orchestrator({ &capture, &keys, &transcriber, &vocabulary, &history, &reachability, &reports, &pasteboard, &clock,
        &scheduler, [](const QString &, const QVariantMap &) {} });
    ASSERT_TRUE(orchestrator.start().hasValue());

    keys.press();
    keys.release();
    EXPECT_EQ(capture.starts, 0) << "capture must not start inside the key handler";
    // Completion has to come through the real scheduler after the key handlers have returned.
    ASSERT_TRUE(waitUntil([&] { return std::holds_alternative<O::Completed>(orchestrator.state()); }));
    EXPECT_EQ(pasteboard.writes, QStringList { "hello world" });
    // The failure count reset runs as a later task than completion, so it is waited for on its
    // own.
    ASSERT_TRUE(waitUntil([&] { return reports.resets == 1; }));
}

} // namespace
} // namespace quorvane::test
