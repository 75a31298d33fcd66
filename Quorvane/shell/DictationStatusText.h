#pragma once

#include "Quorvane/dictation/DictationOrchestrator.h"

#include <QString>

namespace quorvane {

/// What the HUD, the status window and the tray say about the dictation state. One place, so
/// the three never disagree; in particular a finished dictation whose clipboard write was
/// refused is never announced as copied.
class DictationStatusText
{
public:
    using State = DictationOrchestrator::State;

    /// How a state looks: the colour of its dot and icon.
    enum class Tone { Idle, Working, Success, Warning };

    static inline const QString idleSentence = QStringLiteral("Idle \u2014 hold or tap to record (Super to append)");

    /// The HUD's label: empty while idle.
    [[nodiscard]] static QString hudLabel(const State &state, bool appending, bool savedToHistory);
    /// The status window's state sentence.
    [[nodiscard]] static QString statusSentence(const State &state, bool appending, bool savedToHistory);
    /// The tray icon's tool tip (its spoken label).
    [[nodiscard]] static QString trayLabel(const State &state, bool savedToHistory);
    /// The sentence for a finished dictation the clipboard refused.
    [[nodiscard]] static QString notCopiedSentence(bool savedToHistory);

    [[nodiscard]] static Tone tone(const State &state);
    /// Recording or transcribing: the tray pulses and the HUD offers Escape.
    [[nodiscard]] static bool isInProgress(const State &state);
    /// Whether two states are the same stage for the HUD: a recording whatever its start time,
    /// a finished dictation by its text alone, a failure by its message.
    [[nodiscard]] static bool sameStage(const State &a, const State &b);
};

} // namespace quorvane
