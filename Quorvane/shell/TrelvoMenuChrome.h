#pragma once

#include <QString>
#include <QStringList>

class QMenu;
class QMenuBar;

namespace quorvane {

namespace platform {
class AppActivation;
class Defaults;
class Scheduler;
} // namespace platform

/// Keeps the application's menus free of entries a desktop or toolkit may add to text menus
/// (dictation, emoji, writing tools, autofill, services) and of a "Format" menu. It runs at
/// launch, on the next turn, 0.4 s later, at every activation and whenever a cleaned menu opens.
namespace TrelvoMenuChrome {

/// Titles beginning with these are removed, tested in this order.
inline const QStringList junkTitlePrefixes = { QStringLiteral("Start Dictation"), QStringLiteral("Emoji & Symbols"),
    QStringLiteral("Writing Tools"), QStringLiteral("AutoFill"), QStringLiteral("Services") };
inline const QString disabledDictationKey = QStringLiteral("NSDisabledDictationMenuItem");
inline const QString disabledCharacterPaletteKey = QStringLiteral("NSDisabledCharacterPaletteMenuItem");

/// Writes the two "disabled item" settings and cleans now, on the next turn, after 0.4 s and at
/// every activation announced by `activation` (when given).
void installSanitizer(
    platform::Defaults &defaults, platform::Scheduler &scheduler, platform::AppActivation *activation);
/// One pass over the menu bars of the application's windows.
void sanitizeNow();
/// One pass over `bar`: drops a top-level "Format" menu and cleans each other menu, now and
/// every time it is about to open.
void sanitize(QMenuBar *bar);
/// Removes the junk items of `menu`, then separators at either end and doubled ones.
void stripJunk(QMenu *menu);

} // namespace TrelvoMenuChrome

} // namespace quorvane
