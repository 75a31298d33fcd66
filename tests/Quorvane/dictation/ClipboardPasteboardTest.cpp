#include "Quorvane/dictation/ClipboardPasteboard.h"

#include "platform/fake/FakeWaylandClipboard.h"
#include "tests/support/LogCapture.h"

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

using Access = platform::WaylandClipboard::Access;
using Outcome = platform::WaylandClipboard::WriteOutcome;
using QtReadBack = ClipboardPasteboard::QtReadBack;

TEST(ClipboardPasteboardTest, TheWaylandReadBackDecidesWhereThereIsOneAndQtsOnlyWhereItCanBeBelieved)
{
    // Qt's own write always holds here (offscreen): what differs is whether its read-back counts.
    const struct {
        const char *what;
        QtReadBack qt;
        Outcome wayland;
        bool copied;
    } cases[] = {
        { "X11 session, or a Wayland desktop without the protocol", QtReadBack::trusted, Outcome::unavailable, true },
        { "XWayland, the Wayland clipboard holds it", QtReadBack::trusted, Outcome::verified, true },
        { "XWayland, the X11 side holds it but Wayland programs do not", QtReadBack::trusted, Outcome::notVerified,
            false },
        { "native Wayland without the protocol", QtReadBack::untrusted, Outcome::unavailable, false },
        { "native Wayland, the protocol's read-back holds it", QtReadBack::untrusted, Outcome::verified, true },
        { "native Wayland, the protocol's read-back does not", QtReadBack::untrusted, Outcome::notVerified, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        test::LogCapture log;
        platform::FakeWaylandClipboard wayland(Access::background, c.wayland);
        ClipboardPasteboard pasteboard(&wayland, c.qt);
        EXPECT_EQ(pasteboard.writeText(QStringLiteral("dictated")), c.copied);
        EXPECT_EQ(wayland.written(), QStringList { QStringLiteral("dictated") }) << "every write reaches Wayland too";
        EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Clipboard), QStringLiteral("dictated"));
        EXPECT_EQ(log.messages(QStringLiteral("dictation")).size(), c.wayland == Outcome::notVerified ? 1 : 0);
    }
}

TEST(ClipboardPasteboardTest, QtsReadBackIsNotBelievedOnItsNativeWaylandPlatform)
{
    EXPECT_EQ(ClipboardPasteboard::qtReadBackOn(QStringLiteral("wayland")), QtReadBack::untrusted);
    EXPECT_EQ(ClipboardPasteboard::qtReadBackOn(QStringLiteral("wayland-egl")), QtReadBack::untrusted);
    EXPECT_EQ(ClipboardPasteboard::qtReadBackOn(QStringLiteral("xcb")), QtReadBack::trusted);
}

TEST(ClipboardPasteboardTest, TheStartSaysSoWhenDictationsCannotBeCopied)
{
    const struct {
        const char *what;
        QtReadBack qt;
        Access access;
        bool warned;
    } cases[] = {
        { "native Wayland, focus needed", QtReadBack::untrusted, Access::focusOnly, true },
        { "native Wayland, compositor unreachable", QtReadBack::untrusted, Access::none, true },
        { "native Wayland with the protocol", QtReadBack::untrusted, Access::background, false },
        { "XWayland without the protocol", QtReadBack::trusted, Access::focusOnly, false },
        { "XWayland with the protocol", QtReadBack::trusted, Access::background, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        test::LogCapture log;
        platform::FakeWaylandClipboard wayland(c.access);
        ClipboardPasteboard(&wayland, c.qt).logRoute();
        bool warned = false;
        for (const auto &entry : log.entries(QStringLiteral("dictation")))
            warned = warned
                || (entry.level == QLatin1String("warn")
                    && entry.msg.contains(QLatin1String("cannot set the clipboard")));
        EXPECT_EQ(warned, c.warned);
    }
}

} // namespace
} // namespace quorvane
