#pragma once

#include "Quorvane/settings/SettingsPane.h"
#include "Quorvane/settings/SettingsServices.h"

#include <QWidget>

class QTabWidget;

namespace quorvane {

class SettingsView;

/// The Settings window: one tab per pane, in pane order, each showing its pane's `SettingsView`
/// (540 x 480) and labelled with the pane's name, which also titles the window. Closable and
/// minimisable, not resizable. Closing it (its close button or Ctrl+W) only hides it, so it is shown
/// again as it was left.
class SettingsWindow : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsWindow(const SettingsServices &services, QWidget *parent = nullptr);
    ~SettingsWindow() override;

    [[nodiscard]] SettingsView *view(SettingsPane pane) const;
    [[nodiscard]] SettingsPane currentPane() const;
    void setCurrentPane(SettingsPane pane);

Q_SIGNALS:
    /// The window is about to close (its close button, or a pane closing it).
    void willClose();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QTabWidget *m_tabs = nullptr;
};

} // namespace quorvane
