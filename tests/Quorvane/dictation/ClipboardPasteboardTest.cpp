/*
 * Exercises ClipboardPasteboard against the application's own QClipboard and a
 * FakeWaylandClipboard. The first test checks two things: a write replaces rich content with plain
 * text in a single change signal, and an empty string is accepted. The table test pairs a Qt
 * read-back trust level, a protocol access level and a protocol write outcome with three results:
 * what the write reports, which clipboard receives the text, and whether a dictation log message
 * appears. The last two tests pin the platform-name mapping for read-back trust and the start-up
 * warning logged by logRoute.
 */
#include "Quorvane/dictation/ClipboardPasteboard.h"

#include "platform/fake/FakeWaylandClipboard.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>

namespace quorvane {
namespace {

// Seeding HTML alongside the text means any leftover rich format would show up in hasHtml after
// the write.
TEST(ClipboardPasteboardTest, ReplacesEverythingWithPlainTextInOneChange)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    auto *rich = new QMimeData;
    rich->setHtml(QStringLiteral("<b>old</b>"));
    rich->setText(QStringLiteral("old"));
    clipboard->setMimeData(rich, QClipboard::Clipboard);

    ClipboardPasteboard pasteboard;
    // An emoji outside the Basic Multilingual Plane and an embedded newline check that the text
    // reads back unchanged, not just plain ASCII.
    const QString text = QStringLiteral("new text \U0001F44B\nsecond line");
    // One change: the clipboard never passes through empty (on X11 that would give it away to no
    // owner first, which weston's XWayland bridge does not survive when the text follows at once).
    QSignalSpy changes(clipboard, &QClipboard::changed);
    ASSERT_TRUE(pasteboard.writeText(text));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(clipboard->text(QClipboard::Clipboard), text);
    const QMimeData *now = clipboard->mimeData(QClipboard::Clipboard);
    ASSERT_NE(now, nullptr);
    EXPECT_FALSE(now->hasHtml()) << "the earlier rich text must not survive";

    // The empty text is a valid write too (clearing the current chain leaves it on the pasteboard).
    EXPECT_TRUE(pasteboard.writeText(QString()));
    // After the empty write the clipboard's text reads back empty rather than keeping the previous
    // text.
    EXPECT_TRUE(clipboard->text(QClipboard::Clipboard).isEmpty());
}

using Access = platform::WaylandClipboard::Access;
using Outcome = platform::WaylandClipboard::WriteOutcome;
using QtReadBack = ClipboardPasteboard::QtReadBack;

// Each row feeds one trust level, access level and fake write outcome, and states what writeText
// returns and which clipboard ends up holding the text. For example, with untrusted read-back and
// no protocol, Qt's clipboard still receives the text but writeText returns false.
TEST(ClipboardPasteboardTest, TheWaylandSideDecidesWhereItCanBeWrittenAndQtsReadBackOnlyWhereItCanBeBelieved)
{
    // Qt's own write always holds here (offscreen): what differs is whether it is made and counts.
    const struct {
        const char *what;
        QtReadBack qt;
        Access access;
        Outcome wayland;
        bool copied;
        /// Written through Qt; with the protocol both clipboards are written through it instead.
        bool throughQt;
    } cases[] = {
        { "X11 session", QtReadBack::trusted, Access::none, Outcome::unavailable, true, true },
        { "XWayland, a desktop without the protocol", QtReadBack::trusted, Access::focusOnly, Outcome::unavailable,
            true, true },
        { "with the protocol, both sides hold it", QtReadBack::trusted, Access::background, Outcome::verified, true,
            false },
        { "with the protocol, a side does not hold it", QtReadBack::trusted, Access::background, Outcome::notVerified,
            false, false },
        { "with the protocol, the compositor went away in between", QtReadBack::trusted, Access::background,
            Outcome::unavailable, true, true },
        { "native Wayland without the protocol", QtReadBack::untrusted, Access::focusOnly, Outcome::unavailable, false,
            true },
        { "native Wayland, the protocol's read-back holds it", QtReadBack::untrusted, Access::background,
            Outcome::verified, true, false },
        { "native Wayland, the protocol's read-back does not", QtReadBack::untrusted, Access::background,
            Outcome::notVerified, false, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh capture per row keeps one case's log messages out of the next case's count.
        test::LogCapture log;
        // Seeding "before" each round lets the throughQt column tell whether this case's write
        // reached Qt's clipboard, rather than an earlier case's.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"), QClipboard::Clipboard);
        platform::FakeWaylandClipboard wayland(c.access, c.wayland);
        ClipboardPasteboard pasteboard(&wayland, c.qt);
        EXPECT_EQ(pasteboard.writeText(QStringLiteral("dictated")), c.copied);
        // The protocol side is written only with background access, whatever its outcome;
        // focusOnly and none leave the fake's record empty.
        EXPECT_EQ(wayland.written(),
            c.access == Access::background ? QStringList { QStringLiteral("dictated") } : QStringList {});
        EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Clipboard),
            c.throughQt ? QStringLiteral("dictated") : QStringLiteral("before"));
        // Only the notVerified outcome produces a message, exactly one, on the dictation category;
        // an unavailable protocol falls back to Qt without logging.
        EXPECT_EQ(log.messages(QStringLiteral("dictation")).size(), c.wayland == Outcome::notVerified ? 1 : 0);
    }
}

// Both the plain and -egl Qt Wayland platform names map to untrusted, while xcb, the X11 platform,
// keeps Qt's read-back trusted.
TEST(ClipboardPasteboardTest, QtsReadBackIsNotBelievedOnItsNativeWaylandPlatform)
{
    EXPECT_EQ(ClipboardPasteboard::qtReadBackOn(QStringLiteral("wayland")), QtReadBack::untrusted);
    EXPECT_EQ(ClipboardPasteboard::qtReadBackOn(QStringLiteral("wayland-egl")), QtReadBack::untrusted);
    EXPECT_EQ(ClipboardPasteboard::qtReadBackOn(QStringLiteral("xcb")), QtReadBack::trusted);
}

// Per the table, the warning appears only when Qt's read-back is untrusted and the protocol lacks
// background access; trusted read-back never warns, even with focusOnly access.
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
        // A temporary pasteboard is enough here, because only the log captured during logRoute is
        // inspected.
        ClipboardPasteboard(&wayland, c.qt).logRoute();
        bool warned = false;
        // A match needs both the warn level and the phrase; messages at other levels, or without
        // the phrase, do not count.
        for (const auto &entry : log.entries(QStringLiteral("dictation")))
            warned = warned
                || (entry.level == QLatin1String("warn")
                    && entry.msg.contains(QLatin1String("cannot set the clipboard")));
        EXPECT_EQ(warned, c.warned);
    }
}

} // namespace
} // namespace quorvane
