#include "Quorvane/dictation/ClipboardPasteboard.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace quorvane {
namespace {

TEST(ClipboardPasteboardTest, ReplacesEverythingWithPlainText)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    auto *rich = new QMimeData;
    rich->setHtml(QStringLiteral("<b>old</b>"));
    rich->setText(QStringLiteral("old"));
    clipboard->setMimeData(rich, QClipboard::Clipboard);

    ClipboardPasteboard pasteboard;
    const QString text = QStringLiteral("new text \U0001F44B\nsecond line");
    ASSERT_TRUE(pasteboard.writeText(text));
    EXPECT_EQ(clipboard->text(QClipboard::Clipboard), text);
    const QMimeData *now = clipboard->mimeData(QClipboard::Clipboard);
    ASSERT_NE(now, nullptr);
    EXPECT_FALSE(now->hasHtml()) << "the earlier rich text must not survive";

    // The empty text is a valid write too (clearing the current chain leaves it on the pasteboard).
    EXPECT_TRUE(pasteboard.writeText(QString()));
    EXPECT_TRUE(clipboard->text(QClipboard::Clipboard).isEmpty());
}

} // namespace
} // namespace quorvane
