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
    // Clearing first drops every other representation a previous owner offered (rich text,
    // images), so a paste can only ever produce this plain text.
    clipboard->clear(QClipboard::Clipboard);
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
    const bool qtHoldsIt = writeThroughQt(text);
    switch (m_wayland != nullptr ? m_wayland->writeText(text) : WriteOutcome::unavailable) {
    case WriteOutcome::verified:
        return true;
    case WriteOutcome::notVerified:
        Log::warn(category, QStringLiteral("clipboard: the Wayland clipboard did not hold the text after the write"));
        return false;
    case WriteOutcome::unavailable:
        break;
    }
    return m_qtReadBack == QtReadBack::trusted && qtHoldsIt;
}

} // namespace quorvane
