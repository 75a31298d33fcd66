#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace quorvane {

class HotkeyPreference;
class TranscriptHistory;

/// The tray icon's context menu, rebuilt each time it opens: an entry that opens the status window
/// (several tray hosts show only this menu on a click), the newest transcript with a copy action,
/// the dictation key, Settings, "Check for Updates…" (enabled while a check may start) and quit.
class TrayMenu : public QObject
{
    Q_OBJECT
public:
    /// One entry of the transcript-and-key part of the menu.
    struct Item {
        enum class Kind { heading, preview, copyLast, empty, separator, hotkey };
        Kind kind;
        QString text;
        bool operator==(const Item &) const = default;
    };

    /// What the entries do; an empty action leaves its entry out (copy and quit excepted).
    struct Actions {
        std::function<void()> openStatusWindow;
        std::function<void()> presentSettings;
        std::function<void()> copyLastTranscription;
        std::function<void()> quit;
    };

    static inline const QString openStatusWindowTitle = QStringLiteral("Open Quorvane");
    static inline const QString checkForUpdatesTitle = QStringLiteral("Check for Updates\u2026");
    static constexpr int previewLength = 60;

    explicit TrayMenu(Actions actions, QObject *parent = nullptr);
    ~TrayMenu() override;

    [[nodiscard]] QMenu *menu() const { return m_menu.get(); }
    /// Builds the entries from the current history, key and update state.
    void rebuild();

    /// The transcript part ("Last transcription", its preview, the copy action; or "No
    /// transcriptions yet") and, with a preference, a separator and the key line.
    [[nodiscard]] static QList<Item> transcriptItems(
        const TranscriptHistory *history, const HotkeyPreference *preference);
    /// Line breaks become spaces, the ends are trimmed, and more than 60 user-perceived
    /// characters are cut to 60 followed by "…".
    [[nodiscard]] static QString preview(const QString &text);

private:
    Actions m_actions;
    std::unique_ptr<QMenu> m_menu;
    QMetaObject::Connection m_updaterConnection;
};

} // namespace quorvane
