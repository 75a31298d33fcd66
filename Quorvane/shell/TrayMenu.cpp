/*
 * Builds the tray icon's context menu from scratch on every aboutToShow, so the newest transcript,
 * the dictation key and the updater state are read from AppDelegate's shared pointers at the
 * moment it opens. transcriptItems turns history and preference into a plain list of Item values
 * that rebuild maps to QActions, and preview flattens the newest text for display.
 */
#include "Quorvane/shell/TrayMenu.h"

#include "Quorvane/dictation/HotkeyPreference.h"
#include "Quorvane/history/TranscriptHistory.h"
#include "Quorvane/shell/AppDelegate.h"
#include "Quorvane/shell/UpdaterService.h"
#include "platform/TextTrim.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTextBoundaryFinder>

namespace quorvane {

TrayMenu::TrayMenu(Actions actions, QObject *parent)
    : QObject(parent)
    , m_actions(std::move(actions))
    , m_menu(std::make_unique<QMenu>())
{
    m_menu->setObjectName(QStringLiteral("TrayMenu"));
    connect(m_menu.get(), &QMenu::aboutToShow, this, &TrayMenu::rebuild);
    // Built once here as well, so the menu has entries before its first opening.
    rebuild();
}

TrayMenu::~TrayMenu()
{
    disconnect(m_updaterConnection);
}

void TrayMenu::attachTo(QSystemTrayIcon *icon)
{
    if (icon)
        icon->setContextMenu(m_menu.get());
}

void TrayMenu::rebuild()
{
    // The old update entry's updater connection is dropped before clear() removes that entry, so
    // only the rebuilt entry is kept in step.
    disconnect(m_updaterConnection);
    m_menu->clear();
    // An entry without an action is shown disabled: the heading, preview, empty and key lines all
    // come through here with no action and so appear as greyed text.
    auto add = [this](const QString &text, const QString &name, std::function<void()> action) {
        QAction *entry = m_menu->addAction(text);
        entry->setObjectName(name);
        if (action)
            connect(entry, &QAction::triggered, this, [action = std::move(action)]() { action(); });
        else
            entry->setEnabled(false);
        return entry;
    };

    if (m_actions.openStatusWindow) {
        add(openStatusWindowTitle, QStringLiteral("TrayMenuOpenStatusWindow"), m_actions.openStatusWindow);
        m_menu->addSeparator();
    }
    for (const Item &item :
        transcriptItems(AppDelegate::sharedTranscriptHistory, AppDelegate::sharedHotkeyPreference)) {
        switch (item.kind) {
        case Item::Kind::separator:
            m_menu->addSeparator();
            break;
        case Item::Kind::copyLast:
            add(item.text, QStringLiteral("TrayMenuCopyLast"), m_actions.copyLastTranscription);
            break;
        case Item::Kind::heading:
        case Item::Kind::preview:
        case Item::Kind::empty:
        case Item::Kind::hotkey:
            add(item.text, {}, {});
            break;
        }
    }
    m_menu->addSeparator();
    if (m_actions.presentSettings)
        add(QStringLiteral("Settings\u2026"), QStringLiteral("TrayMenuSettings"), m_actions.presentSettings);

    // The updater is looked up again when triggered. The entry is enabled only when an updater
    // exists and can check now, and later changes of that state reach it through the stored
    // connection.
    QAction *update = add(checkForUpdatesTitle, QStringLiteral("TrayMenuCheckForUpdates"), []() {
        if (UpdaterService *updater = AppDelegate::sharedUpdaterService)
            updater->checkForUpdates();
    });
    UpdaterService *updater = AppDelegate::sharedUpdaterService;
    update->setEnabled(updater && updater->canCheckForUpdates());
    if (updater) {
        m_updaterConnection = connect(updater, &UpdaterService::canCheckForUpdatesChanged, update,
            [update](bool canCheck) { update->setEnabled(canCheck && AppDelegate::sharedUpdaterService); });
    }
    add(QStringLiteral("Quit Quorvane"), QStringLiteral("TrayMenuQuit"), m_actions.quit);
}

QList<TrayMenu::Item> TrayMenu::transcriptItems(const TranscriptHistory *history, const HotkeyPreference *preference)
{
    QList<Item> items;
    // The newest item is first; text of only whitespace counts as no transcription and gives the
    // "No transcriptions yet" line instead.
    const bool hasText = history && !history->items().isEmpty()
        && !platform::TextTrim::trimWhiteSpaceAndNewlines(history->items().first().text).isEmpty();
    if (hasText) {
        items.append({ Item::Kind::heading, QStringLiteral("Last transcription") });
        items.append({ Item::Kind::preview, preview(history->items().first().text) });
        items.append({ Item::Kind::copyLast, QStringLiteral("Copy Last Transcription") });
    } else {
        items.append({ Item::Kind::empty, QStringLiteral("No transcriptions yet") });
    }
    if (preference) {
        items.append({ Item::Kind::separator, {} });
        items.append({ Item::Kind::hotkey, QStringLiteral("Dictation key: ") + keyLabel(preference->choice()) });
    }
    return items;
}

QString TrayMenu::preview(const QString &text)
{
    QString flat = text;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    flat.replace(QLatin1Char('\r'), QLatin1Char(' '));
    flat = platform::TextTrim::trimWhiteSpaceAndNewlines(flat);

    // Grapheme boundaries are counted. At the 60th the cut is recorded, and the text is cut there
    // with an ellipsis only when a 61st exists. So exactly 60 graphemes come back unchanged, and
    // 61 give the first 60 plus "…".
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, flat);
    int count = 0;
    qsizetype cut = -1;
    while (graphemes.toNextBoundary() != -1) {
        ++count;
        if (count == previewLength)
            cut = graphemes.position();
        if (count > previewLength)
            return flat.left(cut) + QChar(0x2026);
    }
    return flat;
}

} // namespace quorvane
