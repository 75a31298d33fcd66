#include "Quorvane/shell/DictationStatusText.h"

#include <gtest/gtest.h>

using namespace quorvane;

namespace {

using O = DictationOrchestrator;
using Tone = DictationStatusText::Tone;

struct Row {
    const char *name;
    O::State state;
    bool appending;
    bool saved;
    QString hud;
    QString status;
    QString tray;
    Tone tone;
};

const QString idle = QStringLiteral("Idle \u2014 hold or tap to record (Super to append)");
const QString notCopiedSaved = QStringLiteral("Not copied \u2014 it's in your history");
const QString notCopied = QStringLiteral("Not copied to clipboard");
const QString copied = QStringLiteral("Copied to clipboard");

} // namespace

TEST(DictationStatusText, EachStateHasItsSentencesAndTone)
{
    const O::Recording recording { platform::TimePoint {} };
    const Row rows[] = {
        { "idle", O::Idle {}, false, true, QString(), idle, QStringLiteral("Quorvane \u2014 idle"), Tone::Idle },
        { "idle appending", O::Idle {}, true, true, QString(), idle, QStringLiteral("Quorvane \u2014 idle"),
            Tone::Idle },
        { "recording", recording, false, true, QStringLiteral("Listening\u2026"), QStringLiteral("Listening\u2026"),
            QStringLiteral("Recording"), Tone::Working },
        { "recording appending", recording, true, true, QStringLiteral("Listening (appending)\u2026"),
            QStringLiteral("Listening (appending)\u2026"), QStringLiteral("Recording"), Tone::Working },
        { "transcribing", O::Transcribing {}, false, true, QStringLiteral("Copying to clipboard\u2026"),
            QStringLiteral("Copying to clipboard\u2026"), QStringLiteral("Transcribing"), Tone::Working },
        { "transcribing appending", O::Transcribing {}, true, true, QStringLiteral("Appending to clipboard\u2026"),
            QStringLiteral("Appending to clipboard\u2026"), QStringLiteral("Transcribing"), Tone::Working },
        { "completed", O::Completed { QStringLiteral("hi"), true }, false, true, copied, copied, copied,
            Tone::Success },
        // An appended result reads as appended where the sentence has room; the tray keeps the short label.
        { "completed appending", O::Completed { QStringLiteral("hi"), true }, true, true,
            QStringLiteral("Appended to clipboard"), QStringLiteral("Appended to clipboard"), copied, Tone::Success },
        // A refused clipboard write is never announced as copied, in any of the three places.
        { "not copied", O::Completed { QStringLiteral("hi"), false }, false, true, notCopiedSaved, notCopiedSaved,
            notCopiedSaved, Tone::Warning },
        { "not copied appending", O::Completed { QStringLiteral("hi"), false }, true, true, notCopiedSaved,
            notCopiedSaved, notCopiedSaved, Tone::Warning },
        { "not copied, history off", O::Completed { QStringLiteral("hi"), false }, false, false, notCopied, notCopied,
            notCopied, Tone::Warning },
        { "failed", O::Failed { QStringLiteral("No internet.") }, true, true, QStringLiteral("No internet."),
            QStringLiteral("No internet."), QStringLiteral("Dictation failed"), Tone::Warning },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(DictationStatusText::hudLabel(row.state, row.appending, row.saved), row.hud);
        EXPECT_EQ(DictationStatusText::statusSentence(row.state, row.appending, row.saved), row.status);
        EXPECT_EQ(DictationStatusText::trayLabel(row.state, row.saved), row.tray);
        EXPECT_EQ(DictationStatusText::tone(row.state), row.tone);
    }
}

TEST(DictationStatusText, SameStageIgnoresTheStartTimeAndTheCopiedFlag)
{
    using namespace std::chrono_literals;
    const auto at = platform::TimePoint { 1s };
    EXPECT_TRUE(DictationStatusText::sameStage(O::Recording { at }, O::Recording { at + 5s }));
    EXPECT_TRUE(DictationStatusText::sameStage(
        O::Completed { QStringLiteral("a"), true }, O::Completed { QStringLiteral("a"), false }));
    EXPECT_FALSE(DictationStatusText::sameStage(
        O::Completed { QStringLiteral("a"), true }, O::Completed { QStringLiteral("b"), true }));
    EXPECT_FALSE(DictationStatusText::sameStage(O::Failed { QStringLiteral("a") }, O::Failed { QStringLiteral("b") }));
    EXPECT_TRUE(DictationStatusText::sameStage(O::Transcribing {}, O::Transcribing {}));
    EXPECT_FALSE(DictationStatusText::sameStage(O::Idle {}, O::Transcribing {}));
}
