/*
 * Hosts one settings pane in a fixed-size frame. The constructor builds the pane's content and
 * wraps it in a scroll area unless it is History, then lays the optional session-restored notice
 * on top. Each show that is not spontaneous records the enclosing window and runs that pane's
 * appearance work, such as an analytics event or a fetch. When the account state changes and no
 * session remains, the view closes the recorded window. A static check tells other code whether
 * any settings window is visible.
 */
#include "Quorvane/settings/SettingsView.h"

#include "Quorvane/account/AccountSessionService.h"
#include "Quorvane/diagnostics/Analytics.h"
#include "Quorvane/dictation/LaunchAtLoginService.h"
#include "Quorvane/dictation/VocabularyPane.h"
#include "Quorvane/history/DictationSyncService.h"
#include "Quorvane/settings/AboutPane.h"
#include "Quorvane/settings/AccountPane.h"
#include "Quorvane/settings/GeneralPane.h"
#include "Quorvane/settings/SettingsText.h"
#include "Quorvane/shell/Theme.h"

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace quorvane {

SettingsView::SettingsView(SettingsPane pane, SettingsServices services, QWidget *parent)
    : QWidget(parent)
    , m_pane(pane)
    , m_services(std::move(services))
{
    // The object name carries the pane label, e.g. "settingsViewGeneral".
    setObjectName(QStringLiteral("settingsView%1").arg(rawValue(pane)));
    setFixedSize(frameSize);
    Theme::apply(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_content = buildContent();
    if (m_pane == SettingsPane::history) {
        // The history list scrolls by itself and fills the pane from the top.
        layout->addWidget(m_content);
    } else {
        auto *scroll = new QScrollArea(this);
        scroll->setObjectName(QStringLiteral("paneScrollArea"));
        scroll->setFrameShape(QFrame::NoFrame);
        // Resizable content follows the viewport width; with the horizontal bar off, panes scroll
        // only vertically.
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(m_content);
        layout->addWidget(scroll);
    }

    // Without a session service there is nothing to follow, so the window is never closed on
    // sign-out.
    if (m_services.session) {
        connect(m_services.session, &AccountSessionService::accountStateChanged, this,
            &SettingsView::handleAccountStateChanged);
    }

    // The notice covers the frame, places itself in the bottom-right corner and lets every click through.
    if (m_services.makeSessionRestoredToast) {
        m_toast = m_services.makeSessionRestoredToast(this);
        if (m_toast) {
            // Clicks pass through the notice to the pane beneath, and raise keeps it above the
            // content added before it.
            m_toast->setAttribute(Qt::WA_TransparentForMouseEvents);
            m_toast->raise();
        }
    }
}

SettingsView::~SettingsView() = default;

QWidget *SettingsView::buildContent()
{
    switch (m_pane) {
    case SettingsPane::general:
        return new GeneralPane(m_services, this);
    case SettingsPane::vocabulary:
        // The vocabulary store is dereferenced, so it must be set when this pane is built.
        return new VocabularyPane(*m_services.vocabulary, this);
    case SettingsPane::history:
        if (m_services.makeHistoryPane)
            return m_services.makeHistoryPane(this);
        break;
    case SettingsPane::about:
        return new AboutPane(m_services, this);
    case SettingsPane::account:
        return new AccountPane(m_services, this);
    }
    // Reached for History without a factory (the break above) and for any value outside the
    // enumerators.
    auto *placeholder = new QWidget(this);
    placeholder->setObjectName(QStringLiteral("panePlaceholder"));
    auto *layout = new QVBoxLayout(placeholder);
    layout->addWidget(
        SettingsText::caption(QStringLiteral("Nothing to show here yet."), placeholder), 0, Qt::AlignCenter);
    return placeholder;
}

void SettingsView::handleAccountStateChanged()
{
    // An account change that leaves a session keeps the window open; only losing the session
    // closes it.
    if (m_services.hasSession())
        return;
    // The window's ordinary close, so its close handling runs as for the close button.
    if (m_settingsWindow)
        m_settingsWindow->close();
}

bool SettingsView::settingsWindowIsVisible()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    // True if any visible top-level widget has the window object name, or has "settings" anywhere
    // in its title in any letter case.
    return std::any_of(windows.begin(), windows.end(), [](const QWidget *window) {
        return window->isVisible()
            && (window->objectName() == windowObjectName
                || window->windowTitle().contains(QLatin1String("settings"), Qt::CaseInsensitive));
    });
}

void SettingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Minimising and restoring the window shows the pane again without the user opening it.
    if (event->spontaneous())
        return;
    // Remembers the first top-level window that shows this view. When the view is itself
    // top-level, it records no separate window.
    if (!m_settingsWindow && window() != this)
        m_settingsWindow = window();
    appear();
}

void SettingsView::appear()
{
    switch (m_pane) {
    case SettingsPane::general:
        if (m_services.track)
            m_services.track(QStringLiteral("settings_viewed"), {});
        else
            Analytics::track(QStringLiteral("settings_viewed"));
        // Only starts the refresh; its returned value is not used.
        if (m_services.launchAtLogin)
            (void)m_services.launchAtLogin->refresh();
        break;
    case SettingsPane::history:
        // Each non-spontaneous show of History starts a full fetch; the returned value is not
        // used.
        if (m_services.sync)
            (void)m_services.sync->fetchAll();
        break;
    case SettingsPane::vocabulary:
    case SettingsPane::account:
    case SettingsPane::about:
        break;
    }
}

} // namespace quorvane
