#pragma once

#include "Quorvane/dictation/DictationOrchestrator.h"

#include <QImage>
#include <QWidget>

#include <functional>

class QLabel;

namespace quorvane {

namespace platform {
class Scheduler;
} // namespace platform

class AudioLevelMeter;
class AudioWaveformView;
class ClampedLabel;
class WaveformSymbolView;

/// The content of the recording HUD: an icon and a sentence for the dictation's stage, the live
/// waveform while recording, and the Escape hint while the dictation can still be cancelled. The
/// rounded capsule that holds them sits inside a transparent margin where the view draws its own
/// soft drop shadow, since a frameless translucent window gets none from the desktop.
class RecordingHUDView : public QWidget
{
    Q_OBJECT
public:
    /// The capsule's size; the window is larger by `shadowMargin` on each side.
    static constexpr QSize panelSize { 280, 60 };
    /// Room around the capsule for its shadow: the blur's reach plus the downward offset fit inside.
    static constexpr int shadowMargin = 16;
    static constexpr int cornerRadius = 14;
    static constexpr int horizontalPadding = 14;
    static constexpr int verticalPadding = 12;
    static constexpr int spacing = 10;
    static constexpr int labelSize = 13;
    static constexpr int hintSize = 9;
    static constexpr int hintTrailing = 10;
    static constexpr int hintBottom = 4;
    static constexpr int symbolSize = 18;

    enum class Icon { None, Waveform, Transcribing, Checkmark, Warning };

    struct Dependencies {
        DictationOrchestrator *orchestrator = nullptr;
        AudioLevelMeter *levelMeter = nullptr;
        platform::Scheduler *scheduler = nullptr;
        const platform::Clock *clock = nullptr;
        /// Whether finished dictations are kept in the history (what a refused copy can point to).
        std::function<bool()> savedToHistory;
    };

    explicit RecordingHUDView(Dependencies deps, QWidget *parent = nullptr);

    [[nodiscard]] QString label() const;
    [[nodiscard]] Icon icon() const { return m_icon; }
    [[nodiscard]] bool showsEscapeHint() const;
    [[nodiscard]] AudioWaveformView *waveform() const { return m_waveform; }
    /// The capsule in the view's coordinates: `panelSize` inset by `shadowMargin`.
    [[nodiscard]] static QRect capsuleRect();

    /// Cut the window to the capsule and draw it opaque, without its shadow: for a desktop that
    /// does not blend translucent windows, where the margin and the shadow would come out black.
    void setShapedToCapsule(bool shaped);
    [[nodiscard]] bool isShapedToCapsule() const { return m_shaped; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void placeHint();
    [[nodiscard]] const QImage &shadow();

    Dependencies m_deps;
    Icon m_icon = Icon::None;
    AudioWaveformView *m_waveform = nullptr;
    WaveformSymbolView *m_transcribing = nullptr;
    QLabel *m_checkmark = nullptr;
    QLabel *m_warning = nullptr;
    ClampedLabel *m_label = nullptr;
    QLabel *m_hint = nullptr;
    /// The blurred shadow, drawn once per size and pixel density: the waveform repaints the panel
    /// up to thirty times a second and a blur on each frame would cost far more than the frame.
    QImage m_shadow;
    bool m_shaped = false;
};

} // namespace quorvane
