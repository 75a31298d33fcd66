#include "Quorvane/settings/views/SettingsView.h"

#include "Quorvane/account/AccountSessionService.h"
#include "Quorvane/diagnostics/Analytics.h"
#include "Quorvane/dictation/LaunchAtLoginService.h"
#include "Quorvane/dictation/views/VocabularyPane.h"
#include "Quorvane/history/views/HistoryPane.h"
#include "Quorvane/settings/views/AboutPane.h"
#include "Quorvane/settings/views/AccountPane.h"
#include "Quorvane/settings/views/GeneralPane.h"
#include "Quorvane/ui/Theme.h"

#include <QApplication>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace quorvane {

SettingsView::SettingsView(SettingsPane pane, SettingsServices services, QWidget *parent)
    : QWidget(parent)
    , m_pane(pane)
    , m_services(std::move(services))
{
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
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(m_content);
        layout->addWidget(scroll);
    }

    if (m_services.session) {
        connect(m_services.session, &AccountSessionService::accountStateChanged, this,
            &SettingsView::handleAccountStateChanged);
    }

    // The notice covers the frame, places itself in the bottom-right corner and lets every click through.
    if (m_services.makeSessionRestoredToast) {
        m_toast = m_services.makeSessionRestoredToast(this);
        if (m_toast) {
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
        return new VocabularyPane(*m_services.vocabulary, this);
    case SettingsPane::history:
        return buildHistoryPane();
    case SettingsPane::about:
        return new AboutPane(m_services, this);
    case SettingsPane::account:
        return new AccountPane(m_services, this);
    }
    Q_UNREACHABLE();
    return nullptr;
}

QWidget *SettingsView::buildHistoryPane()
{
    HistoryPaneModel::Dependencies deps;
    deps.history = m_services.history;
    deps.sync = m_services.sync;
    deps.defaults = m_services.defaults;
    deps.clock = m_services.clock;
    deps.scheduler = m_services.scheduler;
    deps.pasteboard = m_services.pasteboard;
    // Only what the signed-in test reads, so the pane does not hold a copy of every service.
    SettingsServices account;
    account.session = m_services.session;
    account.isSignedIn = m_services.isSignedIn;
    deps.hasSession = [account]() { return account.hasSession(); };
    deps.track = m_services.track;
    auto *pane = new HistoryPane(std::move(deps), this);

    // The sync row is shown only with a session: follow sign-in, sign-out and the account library
    // coming or going.
    if (m_services.session) {
        HistoryPaneModel *model = &pane->model();
        connect(
            m_services.session, &AccountSessionService::accountStateChanged, model, &HistoryPaneModel::sessionChanged);
        connect(m_services.session, &AccountSessionService::bridgeChanged, model, &HistoryPaneModel::sessionChanged);
    }
    return pane;
}

void SettingsView::handleAccountStateChanged()
{
    if (m_services.hasSession())
        return;
    // The window's ordinary close, so its close handling runs as for the close button.
    if (m_settingsWindow)
        m_settingsWindow->close();
}

bool SettingsView::settingsWindowIsVisible()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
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
        if (m_services.launchAtLogin)
            (void)m_services.launchAtLogin->refresh();
        break;
    case SettingsPane::history:
        // The History pane starts its fetch itself each time it is shown.
    case SettingsPane::vocabulary:
    case SettingsPane::account:
    case SettingsPane::about:
        break;
    }
}

} // namespace quorvane
