/*
 * Builds the Settings window as a document-mode tab widget holding one SettingsView per pane, in
 * allSettingsPanes order, each view taking its own copy of the services. view, setCurrentPane and
 * currentPane treat a pane's integer value and its tab index as the same number, so
 * allSettingsPanes must list the panes in enum order from zero. The title follows the current tab,
 * and every close, including Ctrl+W, passes through closeEvent, which emits willClose first.
 */
#include "Quorvane/settings/views/SettingsWindow.h"

#include "Quorvane/settings/views/SettingsView.h"
#include "Quorvane/ui/Theme.h"

#include <QCloseEvent>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

namespace quorvane {

namespace {

Theme::Symbol paneSymbol(SettingsPane pane)
{
    switch (pane) {
    case SettingsPane::general:
        return Theme::Symbol::Settings;
    case SettingsPane::vocabulary:
        return Theme::Symbol::Vocabulary;
    case SettingsPane::history:
        return Theme::Symbol::RecentChains;
    case SettingsPane::account:
        return Theme::Symbol::Account;
    case SettingsPane::about:
        return Theme::Symbol::About;
    }
    // Reached only when `pane` holds a value outside the listed cases; falls back to the General
    // symbol.
    return Theme::Symbol::Settings;
}

} // namespace

SettingsWindow::SettingsWindow(const SettingsServices &services, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint)
{
    setObjectName(SettingsView::windowObjectName);
    Theme::apply(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // SetFixedSize sizes the window to the layout's size hint, the fixed-size views plus the tab
    // bar, and stops the user resizing it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("settingsTabs"));
    m_tabs->setDocumentMode(true);
    for (SettingsPane pane : allSettingsPanes) {
        const QString name = rawValue(pane);
        // Each view is created with m_tabs as its parent, and the tab widget owns it once added.
        const int index = m_tabs->addTab(new SettingsView(pane, services, m_tabs), Theme::icon(paneSymbol(pane)), name);
        m_tabs->setTabToolTip(index, name);
    }
    layout->addWidget(m_tabs);
    // The selected pane's name titles the window, "General" to begin with.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this]() { setWindowTitle(rawValue(currentPane())); });
    // Set once directly, since the connection above only catches later tab changes.
    setWindowTitle(rawValue(currentPane()));
    // Ctrl+W closes the window as its close button does, wherever the focus is in it. Escape is
    // not taken: it cancels a dictation from anywhere, and Settings may be in front when it does.
    auto *closeShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this, this, &QWidget::close);
    closeShortcut->setObjectName(QStringLiteral("closeShortcut"));
}

SettingsWindow::~SettingsWindow() = default;

SettingsView *SettingsWindow::view(SettingsPane pane) const
{
    // int(pane) is used as the tab index; qobject_cast gives null when that index holds no
    // SettingsView.
    return qobject_cast<SettingsView *>(m_tabs->widget(int(pane)));
}

SettingsPane SettingsWindow::currentPane() const
{
    // currentIndex is -1 only while there are no tabs; clamping it to 0 keeps the lookup in range
    // and yields the first pane.
    return allSettingsPanes[std::size_t(std::max(0, m_tabs->currentIndex()))];
}

void SettingsWindow::setCurrentPane(SettingsPane pane)
{
    m_tabs->setCurrentIndex(int(pane));
}

void SettingsWindow::closeEvent(QCloseEvent *event)
{
    // willClose goes out before the base handler, whose default accepts the event and lets the
    // window close.
    Q_EMIT willClose();
    QWidget::closeEvent(event);
}

} // namespace quorvane
