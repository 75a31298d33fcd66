/*
 * Strips unwanted entries from the application's menu bars. installSanitizer writes two settings,
 * then runs sanitizeNow at once, on the next turn, 0.4 s later and on each activation. sanitizeNow
 * walks every top-level widget's QMenuBar. sanitize removes a Format menu and hooks each other
 * menu's aboutToShow only once, through a property marker. stripJunk removes prefixed items and
 * then tidies separators.
 */
#include "Quorvane/shell/TrelvoMenuChrome.h"

#include "platform/AppActivation.h"
#include "platform/Defaults.h"
#include "platform/Scheduler.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>

namespace quorvane::TrelvoMenuChrome {

namespace {

// Marks a menu whose opening already triggers a clean-up, so it is hooked once however often
// the passes run.
constexpr auto sanitizedProperty = "quorvane.menuSanitized";

void tidySeparators(QMenu *menu)
{
    // Re-read after each removal, since a removal changes which action is first or last.
    auto actions = [menu]() { return menu->actions(); };
    while (!actions().isEmpty() && actions().first()->isSeparator())
        menu->removeAction(actions().first());
    while (!actions().isEmpty() && actions().last()->isSeparator())
        menu->removeAction(actions().last());
    const QList<QAction *> items = actions();
    // Walking back over the stored list removes the later of two adjacent separators, so a run of
    // three keeps one: in [S,S,S], i=2 drops index 2 and i=1 drops index 1.
    for (qsizetype i = items.size() - 1; i >= 1; --i) {
        if (items.at(i)->isSeparator() && items.at(i - 1)->isSeparator())
            menu->removeAction(items.at(i));
    }
}

} // namespace

void installSanitizer(platform::Defaults &defaults, platform::Scheduler &scheduler, platform::AppActivation *activation)
{
    // Written only when not already set: each write reaches the disk.
    for (const QString &key : { disabledDictationKey, disabledCharacterPaletteKey }) {
        if (defaults.value(key) != QVariant(true))
            defaults.setValue(key, true);
    }
    sanitizeNow();
    scheduler.after(platform::Duration { 0 }, []() { sanitizeNow(); });
    scheduler.after(platform::Duration { 400 }, []() { sanitizeNow(); });
    if (activation)
        QObject::connect(activation, &platform::AppActivation::didBecomeActive, activation, []() { sanitizeNow(); });
}

void sanitizeNow()
{
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        const auto bars = widget->findChildren<QMenuBar *>();
        for (QMenuBar *bar : bars)
            sanitize(bar);
    }
}

void sanitize(QMenuBar *bar)
{
    const QList<QAction *> items = bar->actions();
    for (QAction *item : items) {
        QMenu *menu = item->menu();
        if (!menu)
            continue;
        // Matched on the exact visible text; a Format menu is taken off the bar whole rather than
        // cleaned.
        if (item->text() == QLatin1String("Format")) {
            bar->removeAction(item);
            continue;
        }
        if (!menu->property(sanitizedProperty).toBool()) {
            menu->setProperty(sanitizedProperty, true);
            QObject::connect(menu, &QMenu::aboutToShow, menu, [menu]() { stripJunk(menu); });
        }
        stripJunk(menu);
    }
}

void stripJunk(QMenu *menu)
{
    const QList<QAction *> items = menu->actions();
    // The break after a removal means an item is removed at most once, even when several prefixes
    // match its title.
    for (auto it = items.crbegin(); it != items.crend(); ++it) {
        QAction *item = *it;
        for (const QString &prefix : junkTitlePrefixes) {
            if (item->text().startsWith(prefix)) {
                menu->removeAction(item);
                break;
            }
        }
    }
    tidySeparators(menu);
}

} // namespace quorvane::TrelvoMenuChrome
