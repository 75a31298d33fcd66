#pragma once

#include "Quorvane/dictation/DictationOrchestrator.h"
#include "Quorvane/shell/StatusWindowActions.h"

#include <QDateTime>
#include <QList>
#include <QUuid>
#include <QWidget>

#include <optional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace quorvane {

namespace platform {
class Clock;
class Scheduler;
class SystemLog;
} // namespace platform

class AudioLevelMeter;
class AudioWaveformView;
class ClampedLabel;
class KeyboardAccessStatus;
class MenuBarRowButton;
class Pasteboard;
class SavedChainRow;
class TranscriptHistory;

/// The status window's content: the header, the dictation state, the last transcription or the
/// active chain, the recent chains and the action rows. 340 pixels wide; its height follows the
/// content up to the height it is given (its screen's), past which the sections between the
/// status row and the action rows scroll, so the actions stay in reach. Everything it shows comes
/// from the services and changes as they do.
class MenuBarView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int fixedWidth = 340;
    static constexpr int margin = 12;
    static constexpr int spacing = 10;
    static constexpr int maxSavedChainRows = 10;
    static constexpr int transcriptSize = 12;

    struct Dependencies {
        DictationOrchestrator *orchestrator = nullptr;
        TranscriptHistory *history = nullptr;
        AudioLevelMeter *levelMeter = nullptr;
        Pasteboard *pasteboard = nullptr;
        platform::Scheduler *scheduler = nullptr;
        const platform::Clock *clock = nullptr;
        platform::SystemLog *systemLog = nullptr;
        StatusWindowActions actions;
        /// Whether the dictation key can be read; when absent it always can.
        KeyboardAccessStatus *keyboardAccess = nullptr;
    };

    explicit MenuBarView(Dependencies deps, QWidget *parent = nullptr);
    ~MenuBarView() override;

    /// Enables the update row; the update service's flag, followed live.
    void setCanCheckForUpdates(bool canCheck);
    /// The most height the window may take (its screen's usable height); none for no limit.
    void setHeightLimit(std::optional<int> limit);
    /// The sections between the status row and the action rows, which scroll when they do not fit.
    [[nodiscard]] QScrollArea *sectionsArea() const { return m_sectionsArea; }
    [[nodiscard]] QString stateText() const;
    /// The saved-chain rows shown now, newest first.
    [[nodiscard]] QList<SavedChainRow *> savedChainRows() const { return m_savedRows; }
    [[nodiscard]] AudioWaveformView *stateWaveform() const { return m_stateWaveform; }

Q_SIGNALS:
    /// The content's height changed (the view has already taken its new size).
    void sizeChanged();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    /// The sections that scroll when they do not fit.
    QWidget *buildSections();
    QWidget *buildHeader();
    QWidget *buildStatusRow();
    QWidget *buildKeyboardRemedy();
    QWidget *buildRecentTranscript();
    QWidget *buildCurrentChain();
    QWidget *buildSavedChains();
    QWidget *buildActions();
    QWidget *divider();

    void refreshState();
    void refreshKeyboardRemedy();
    /// The history changed: the last transcription is shown again only when it is another one (a
    /// star or an older item changes nothing here), and only once the window is shown.
    void historyChanged();
    void refreshRecentTranscript();
    /// Shows what changed in the history while the window was hidden; called as it is shown,
    /// before it reaches the screen, so that it opens at its new size and place.
    void catchUp();
    void refreshCurrentChain();
    void refreshSavedChains();
    void chooseSections();
    void openSettings();
    /// Takes the height the content needs now, measured afresh.
    void refit();
    /// Takes the height the layouts give the content, as they last measured it.
    void fit();

    Dependencies m_deps;
    bool m_canCheckForUpdates = false;
    std::optional<int> m_heightLimit;

    QScrollArea *m_sectionsArea = nullptr;
    QWidget *m_sections = nullptr;

    QWidget *m_stateDot = nullptr;
    AudioWaveformView *m_stateWaveform = nullptr;
    QLabel *m_stateCircle = nullptr;
    ClampedLabel *m_stateText = nullptr;

    QWidget *m_keyboardRemedy = nullptr;
    QLabel *m_keyboardRemedyText = nullptr;
    QWidget *m_keyboardCommandRow = nullptr;
    QLabel *m_keyboardCommand = nullptr;

    QWidget *m_recentTranscript = nullptr;
    QLabel *m_placeholder = nullptr;
    QWidget *m_lastTranscription = nullptr;
    ClampedLabel *m_lastText = nullptr;
    QLabel *m_lastTime = nullptr;
    // What the last-transcription section shows (none: the placeholder), and whether the history
    // changed while the window was hidden.
    struct Shown {
        QUuid id;
        QString text;
        QDateTime createdAt;
        bool operator==(const Shown &) const = default;
    };
    std::optional<Shown> m_shownTranscript;
    bool m_historyChangedWhileHidden = false;

    QWidget *m_currentChain = nullptr;
    QLabel *m_chainHeader = nullptr;
    QVBoxLayout *m_segmentRows = nullptr;

    QWidget *m_savedDivider = nullptr;
    QWidget *m_savedChains = nullptr;
    QLabel *m_savedHeader = nullptr;
    QVBoxLayout *m_savedRowsLayout = nullptr;
    QList<SavedChainRow *> m_savedRows;
    // Expansion belongs to a position in the list, and lasts while the window is open.
    QList<bool> m_expanded;

    MenuBarRowButton *m_updatesRow = nullptr;
};

} // namespace quorvane
