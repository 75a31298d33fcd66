#include "Quorvane/dictation/ClipboardPasteboard.h"

#include "Quorvane/diagnostics/Log.h"
#include "platform/WaylandClipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace quorvane {

namespace {

using Access = platform::WaylandClipboard::Access;
using WriteOutcome = platform::WaylandClipboard::WriteOutcome;

const QString category = QStringLiteral("dictation");

/// Qt's own write; true when Qt reads the text back.
bool writeThroughQt(const QString &text)
{
    // The clipboard needs a GUI application; without one nothing can be written.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) == nullptr)
        return false;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr)
        return false;
    // No clear() first: setText alone replaces everything the clipboard offered (rich text,
    // images) with new data that holds only this text. Clearing would first give the X11
    // clipboard away to no owner, which weston's XWayland bridge does not survive when the text
    // follows at once.
    clipboard->setText(text, QClipboard::Clipboard);
    // setText reports nothing; reading the text back is the only answer Qt gives.
    return clipboard->text(QClipboard::Clipboard) == text;
}

} // namespace

ClipboardPasteboard::ClipboardPasteboard(platform::WaylandClipboard *wayland, QtReadBack qtReadBack)
    : m_wayland(wayland)
    , m_qtReadBack(qtReadBack)
{ }

ClipboardPasteboard::QtReadBack ClipboardPasteboard::qtReadBackOn(const QString &platformName)
{
    // On its native Wayland platform Qt answers a read from the app's own copy whenever it believes
    // it owns the clipboard, also after the compositor refused the write (a program without the
    // focus has no input serial to set it with).
    return platformName.startsWith(QLatin1String("wayland")) ? QtReadBack::untrusted : QtReadBack::trusted;
}

void ClipboardPasteboard::logRoute()
{
    const Access access = m_wayland != nullptr ? m_wayland->access() : Access::none;
    if (m_qtReadBack == QtReadBack::untrusted) {
        if (access == Access::background) {
            Log::info(category,
                QStringLiteral("clipboard: native Wayland platform; copies are set and checked through the "
                               "compositor's clipboard protocol"));
        } else {
            Log::warn(category,
                QStringLiteral("clipboard: on the native Wayland platform a program in the background cannot set "
                               "the clipboard, so dictations are not copied (each is kept in the history); start "
                               "Quorvane without QT_QPA_PLATFORM=wayland to copy through XWayland"));
        }
        return;
    }
    if (access == Access::background) {
        Log::info(category,
            QStringLiteral("clipboard: copies go to the X11 clipboard and, through the compositor's clipboard "
                           "protocol, to Wayland programs"));
    } else if (access == Access::focusOnly) {
        Log::info(category,
            QStringLiteral("clipboard: copies go to the X11 clipboard; the desktop passes them on to Wayland "
                           "programs"));
    }
}

bool ClipboardPasteboard::writeText(const QString &text)
{
    // Where the compositor's clipboard-tool protocol is there, both clipboards are set and checked
    // through it and connections of this process's own; Qt's write would only compete with them
    // (on its native Wayland platform its source would even be the one a read-back waits on, while
    // this thread waits in the write).
    if (m_wayland != nullptr && m_wayland->access() == Access::background) {
        switch (m_wayland->writeText(text)) {
        case WriteOutcome::verified:
            return true;
        case WriteOutcome::notVerified:
            Log::warn(category, QStringLiteral("clipboard: the clipboard did not hold the text after the write"));
            return false;
        case WriteOutcome::unavailable:
            break; // the compositor went away in between: Qt's write is all that is left
        }
    }
    const bool qtHoldsIt = writeThroughQt(text);
    return m_qtReadBack == QtReadBack::trusted && qtHoldsIt;
}

} // namespace quorvane
