#pragma once

#include "Quorvane/settings/SettingsPane.h"
#include "Quorvane/settings/SettingsServices.h"

#include <QPointer>
#include <QWidget>

namespace quorvane {

/// One tab of the Settings window: a pane's content in the frame every pane shares. The frame is
/// 540 x 480 in the dark palette, lays the session-restored notice over the bottom-right corner,
/// closes its window once no session remains after an account change, and runs the pane's appear
/// action each time the pane is shown (not when the window system merely restores it).
class SettingsView : public QWidget
{
    Q_OBJECT
public:
    static inline const QSize frameSize { 540, 480 };
    /// Object name of the Settings window, by which `settingsWindowIsVisible` knows it.
    static inline const QString windowObjectName = QStringLiteral("QuorvaneSettingsWindow");

    SettingsView(SettingsPane pane, SettingsServices services, QWidget *parent = nullptr);
    ~SettingsView() override;

    [[nodiscard]] SettingsPane pane() const { return m_pane; }
    /// The pane's content widget (`GeneralPane`, `VocabularyPane`...).
    [[nodiscard]] QWidget *content() const { return m_content; }
    /// The window that hosts the view, once it was first shown in one; nothing before.
    [[nodiscard]] QWidget *settingsWindow() const { return m_settingsWindow; }

    /// After an account change: closes the hosting window through its ordinary close (so its close
    /// handling runs) when no session remains; does nothing while one remains or before the view
    /// knows its window.
    void handleAccountStateChanged();

    /// Whether a visible window is the Settings window or is titled with "settings" in any case.
    [[nodiscard]] static bool settingsWindowIsVisible();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildContent();
    QWidget *buildHistoryPane();
    void appear();

    SettingsPane m_pane;
    SettingsServices m_services;
    QWidget *m_content = nullptr;
    QWidget *m_toast = nullptr;
    QPointer<QWidget> m_settingsWindow;
};

} // namespace quorvane
