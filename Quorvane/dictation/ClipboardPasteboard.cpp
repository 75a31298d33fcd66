#include "Quorvane/dictation/ClipboardPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace quorvane {

bool ClipboardPasteboard::writeText(const QString &text)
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
    // setText reports nothing; on some display servers the write is refused (no focus, no
    // serial), so reading the text back is the only reliable answer.
    return clipboard->text(QClipboard::Clipboard) == text;
}

} // namespace quorvane
