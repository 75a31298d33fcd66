// Key timelines driven through the fake key monitor on virtual time: what the user does with the
// hold-to-talk key and Escape, and what ends up in the state, on the pasteboard, in the history,
// in the cloud push and in analytics.

#include "DictationFixture.h"

#include <vector>

namespace quorvane::test {
namespace {

// The kinds of step a timeline is made of; the Runs test turns each into a call on the fakes or
// the fixture.
enum class Op {
    Press, // key down
    Release, // key up
    Escape,
    Wait, // advance virtual time by `value` ms, running what falls due
    // Calls are numbered from 0 in the order the orchestrator makes them within one test,
    // cancelled ones included.
    Reply, // transcription call `value` returns `text`
    Fail, // transcription call `value` fails
    // Only meaningful when the timeline holds the permission question with holdPermission.
    Grant, // the held microphone permission question is answered (`value` != 0: granted)
    Start, // the launch sequence re-arms dictation
    // Asserts right away, so a timeline stops at the first state that does not match.
    Expect, // the state is `text`
};

// A step's value and text default to 0 and empty, so most helpers only set the kind.
struct Step {
    Op op;
    int value = 0;
    const char *text = "";
};

// One scenario and everything it must leave behind once all its steps have run.
struct Timeline {
    const char *name;
    std::vector<Step> steps;
    const char *finalState;
    // Every pasteboard write, in order.
    QStringList pasteboard;
    // History texts, newest first; the Runs test also expects exactly one sync push per entry.
    QStringList history;
    QStringList events;
    // Number of times capture was started over the whole timeline.
    int captureStarts;
    // When false the fake transcriber answers every call with "hello world" on its own; when true
    // only Reply and Fail steps answer it.
    bool manualTranscriber = false;
    // When true the microphone permission question stays open until a Grant step answers it.
    bool holdPermission = false;
};

void PrintTo(const Timeline &timeline, std::ostream *os)
{
    *os << timeline.name;
}

Step press()
{
    return {Op::Press};
}
Step release()
{
    return {Op::Release};
}
Step escape()
{
    return {Op::Escape};
}
Step wait(int ms)
{
    return {Op::Wait, ms};
}
Step reply(int call, const char *text)
{
    return {Op::Reply, call, text};
}
Step failCall(int call)
{
    return {Op::Fail, call};
}
// Always answers yes.
Step grant()
{
    return {Op::Grant, 1};
}
Step restart()
{
    return {Op::Start};
}
Step expect(const char *state)
{
    return {Op::Expect, 0, state};
}

// The automatic fake transcriber's reply, used as the expected text in every timeline that does
// not use manual replies.
const QString hello = QStringLiteral("hello world");
const QStringList completedEvents{"dictation_started", "dictation_completed", "clipboard_written"};

// The two tap rows pin the threshold: a release 219 ms after the press turns on hands-free, while
// one at 220 ms ends the dictation. The settle row shows idle exactly 1500 ms after completion and
// not 1 ms earlier. The stale rows cancel call 0, then answer it during a new recording: that
// answer must neither complete nor fail the dictation now waiting on call 1.
const Timeline timelines[] = {
    {"hold_dictates_and_settles",
        {press(), wait(500), expect("recording"), release(), expect("transcribing"), wait(0), expect("completed"),
            wait(1499), expect("completed"), wait(1), expect("idle")},
        "idle", {hello}, {hello}, completedEvents, 1},
    {"tap_of_219ms_goes_hands_free_until_next_release",
        {press(), wait(219), release(), expect("recording"), wait(5000), expect("recording"), press(), wait(40),
            release(), expect("transcribing"), wait(0)},
        "completed", {hello}, {hello},
        {"dictation_started", "tap_toggled_on", "dictation_completed", "clipboard_written"}, 1},
    {"press_of_220ms_is_not_a_tap", {press(), wait(220), release(), expect("transcribing"), wait(0)}, "completed",
        {hello}, {hello}, completedEvents, 1},
    {"tap_then_hold_ends_hands_free_on_release",
        {press(), wait(100), release(), wait(1000), press(), wait(3000), expect("recording"), release(), wait(0)},
        "completed", {hello}, {hello},
        {"dictation_started", "tap_toggled_on", "dictation_completed", "clipboard_written"}, 1},
    {"press_while_transcribing_is_ignored",
        {press(), wait(500), release(), wait(0), press(), wait(500), release(), expect("transcribing"),
            reply(0, "first"), expect("completed"), wait(0)},
        "completed", {"first"}, {"first"}, completedEvents, 1, true},
    {"press_while_completed_is_ignored",
        {press(), wait(500), release(), wait(0), press(), wait(500), release(), wait(0), expect("completed"),
            wait(1000)},
        "idle", {hello}, {hello}, completedEvents, 1},
    {"escape_when_idle_does_nothing", {escape(), wait(2000)}, "idle", {}, {}, {}, 0},
    {"escape_while_recording_cancels", {press(), wait(300), escape(), expect("idle"), release(), wait(2000)}, "idle",
        {}, {}, {"dictation_started", "canceled"}, 1},
    {"escape_while_transcribing_drops_the_late_reply",
        {press(), wait(500), release(), wait(0), escape(), expect("idle"), reply(0, "late"), wait(2000)}, "idle", {},
        {}, {"dictation_started", "canceled"}, 1, true},
    {"escape_while_transcribing_drops_the_late_error",
        {press(), wait(500), release(), wait(0), escape(), failCall(0), wait(2000)}, "idle", {}, {},
        {"dictation_started", "canceled"}, 1, true},
    {"escape_when_completed_does_nothing", {press(), wait(500), release(), wait(0), escape()}, "completed", {hello},
        {hello}, completedEvents, 1},
    {"release_before_capture_started_finishes_once_it_runs", {press(), release(), expect("recording"), wait(0)},
        "completed", {hello}, {hello}, completedEvents, 1},
    {"escape_before_capture_started_keeps_the_microphone_off", {press(), escape(), wait(0), expect("idle"), wait(2000)},
        "idle", {}, {}, {"canceled"}, 0},
    {"escape_during_the_permission_question_keeps_the_microphone_off",
        {press(), wait(0), escape(), grant(), wait(2000)}, "idle", {}, {}, {"canceled"}, 0, false, true},
    {"stale_reply_does_not_take_over_the_next_dictation",
        {press(), wait(500), release(), wait(0), escape(), press(), wait(300), reply(0, "stale"), expect("recording"),
            release(), expect("transcribing"), wait(0), reply(1, "fresh"), expect("completed"), wait(0)},
        "completed", {"fresh"}, {"fresh"},
        {"dictation_started", "canceled", "dictation_started", "dictation_completed", "clipboard_written"}, 2, true},
    {"stale_error_does_not_fail_the_next_dictation",
        {press(), wait(500), release(), wait(0), escape(), press(), wait(300), failCall(0), expect("recording"),
            wait(2000), expect("recording"), release(), wait(0), reply(1, "fresh"), wait(0)},
        "completed", {"fresh"}, {"fresh"},
        {"dictation_started", "canceled", "dictation_started", "dictation_completed", "clipboard_written"}, 2, true},
    {"rearming_during_hands_free_leaves_the_key_working",
        {press(), wait(100), release(), expect("recording"), restart(), expect("idle"), press(), wait(500),
            expect("recording"), release(), wait(0)},
        "completed", {hello}, {hello},
        {"dictation_started", "tap_toggled_on", "dictation_started", "dictation_completed", "clipboard_written"}, 2},
};

class DictationTimelineTest : public DictationFixture, public ::testing::WithParamInterface<Timeline>
{
};

TEST_P(DictationTimelineTest, Runs)
{
    const Timeline &timeline = GetParam();
    // Both settings are applied before the first step, since the first press already uses them.
    transcriber.manual = timeline.manualTranscriber;
    capture.holdPermission = timeline.holdPermission;

    for (std::size_t i = 0; i < timeline.steps.size(); ++i) {
        const Step &step = timeline.steps[i];
        // Tags any failure inside this iteration with its step index.
        SCOPED_TRACE(testing::Message() << "step " << i);
        switch (step.op) {
        case Op::Press:
            keys.press();
            break;
        case Op::Release:
            keys.release();
            break;
        case Op::Escape:
            keys.escape();
            break;
        case Op::Wait:
            wait(step.value);
            break;
        case Op::Reply:
            transcriber.reply(step.value, QString::fromUtf8(step.text));
            break;
        case Op::Fail:
            // The error's content does not matter here: every Fail step in the table targets a
            // call that has already been cancelled.
            transcriber.fail(step.value, DictationError{"TranscribeError", "Something went wrong.", "http(500)"});
            break;
        case Op::Grant:
            capture.permissionAnswer.resolve(step.value != 0);
            break;
        case Op::Start:
            // Fails and ends the test right away if re-arming is refused.
            ASSERT_TRUE(orchestrator->start().hasValue());
            break;
        case Op::Expect:
            ASSERT_EQ(stateName(state()), QString::fromUtf8(step.text));
            break;
        }
    }

    EXPECT_EQ(stateName(state()), QString::fromUtf8(timeline.finalState));
    EXPECT_EQ(pasteboard.writes, timeline.pasteboard);
    EXPECT_EQ(history.texts(), timeline.history);
    // Each saved history entry must also have been pushed by the time the steps end.
    EXPECT_EQ(sync.pushes.size(), timeline.history.size());
    EXPECT_EQ(analytics.names(), timeline.events);
    EXPECT_EQ(capture.starts, timeline.captureStarts);
    // No timeline may count a failure, because every failed call in the table belongs to a
    // cancelled dictation.
    EXPECT_EQ(reports.failures, 0);
    // The microphone is checked only in states where no recording should be running.
    if (std::holds_alternative<O::Idle>(state()) || std::holds_alternative<O::Completed>(state())) {
        EXPECT_FALSE(capture.isRecording()) << "microphone left open";
    }
}

// Each timeline's name becomes the test's suffix.
INSTANTIATE_TEST_SUITE_P(KeyTimelines, DictationTimelineTest, ::testing::ValuesIn(timelines),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace quorvane::test
