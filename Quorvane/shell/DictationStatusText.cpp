/*
 * Maps the orchestrator's state variant to the HUD label, the status sentence, the tray label and
 * a tone. The HUD and the status row share progressSentence and differ only when idle: the HUD
 * gets an empty string, the status row the idle sentence. A completed dictation that was not
 * copied gets notCopiedSentence in every text and the Warning tone.
 */
#include "Quorvane/shell/DictationStatusText.h"

namespace quorvane {

namespace {

using O = DictationOrchestrator;

// The sentences of the HUD and the status row, which differ only while idle.
QString progressSentence(const O::State &state, bool appending, bool savedToHistory)
{
    if (std::holds_alternative<O::Recording>(state))
        return appending ? QStringLiteral("Listening (appending)\u2026") : QStringLiteral("Listening\u2026");
    if (std::holds_alternative<O::Transcribing>(state))
        return appending ? QStringLiteral("Appending to clipboard\u2026")
                         : QStringLiteral("Copying to clipboard\u2026");
    if (const auto *completed = std::get_if<O::Completed>(&state)) {
        // A refused clipboard write overrides the appending wording.
        if (!completed->copiedToClipboard)
            return DictationStatusText::notCopiedSentence(savedToHistory);
        return appending ? QStringLiteral("Appended to clipboard") : QStringLiteral("Copied to clipboard");
    }
    if (const auto *failed = std::get_if<O::Failed>(&state))
        return failed->message;
    // Idle, or any other alternative, yields an empty label.
    return {};
}

} // namespace

QString DictationStatusText::hudLabel(const State &state, bool appending, bool savedToHistory)
{
    return progressSentence(state, appending, savedToHistory);
}

QString DictationStatusText::statusSentence(const State &state, bool appending, bool savedToHistory)
{
    if (std::holds_alternative<O::Idle>(state))
        return idleSentence;
    return progressSentence(state, appending, savedToHistory);
}

QString DictationStatusText::trayLabel(const State &state, bool savedToHistory)
{
    if (std::holds_alternative<O::Recording>(state))
        return QStringLiteral("Recording");
    if (std::holds_alternative<O::Transcribing>(state))
        return QStringLiteral("Transcribing");
    if (const auto *completed = std::get_if<O::Completed>(&state))
        return completed->copiedToClipboard ? QStringLiteral("Copied to clipboard") : notCopiedSentence(savedToHistory);
    if (std::holds_alternative<O::Failed>(state))
        return QStringLiteral("Dictation failed");
    // Idle and any other state fall through to this label.
    return QStringLiteral("Quorvane \u2014 idle");
}

QString DictationStatusText::notCopiedSentence(bool savedToHistory)
{
    return savedToHistory ? QStringLiteral("Not copied \u2014 it's in your history")
                          : QStringLiteral("Not copied to clipboard");
}

DictationStatusText::Tone DictationStatusText::tone(const State &state)
{
    // In-progress states are checked first, so they are always Working.
    if (isInProgress(state))
        return Tone::Working;
    if (const auto *completed = std::get_if<O::Completed>(&state))
        return completed->copiedToClipboard ? Tone::Success : Tone::Warning;
    if (std::holds_alternative<O::Failed>(state))
        return Tone::Warning;
    return Tone::Idle;
}

bool DictationStatusText::isInProgress(const State &state)
{
    return std::holds_alternative<O::Recording>(state) || std::holds_alternative<O::Transcribing>(state);
}

bool DictationStatusText::sameStage(const State &a, const State &b)
{
    // Different alternatives are never the same stage. The index check also guarantees that b
    // holds the same alternative, so the std::get calls below cannot throw.
    if (a.index() != b.index())
        return false;
    if (const auto *completed = std::get_if<O::Completed>(&a))
        return completed->text == std::get<O::Completed>(b).text;
    if (const auto *failed = std::get_if<O::Failed>(&a))
        return failed->message == std::get<O::Failed>(b).message;
    // Every other matching alternative counts as the same stage, e.g. two Recording states with
    // different start times.
    return true;
}

} // namespace quorvane
