// On a Wayland desktop the app writes the clipboard from the background (its own windows never
// have the focus when a dictation ends): through XWayland, and through the compositor's clipboard
// protocol where there is one. A write counts as copied only when programs can paste it. And what
// a dictation shows never takes the focus from the window the user dictates into.
#include "tests/support/DisplayServers.h"
#include "tests/support/EndsWithTheTest.h"
#include "tests/support/LineProcess.h"

#include <gtest/gtest.h>

#include <QLibraryInfo>
#include <QStandardPaths>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using quorvane::test::LineProcess;
using quorvane::test::WaylandCompositor;

namespace {

struct Row {
    const char *what;
    /// The app's Qt platform: "xcb" (its choice on a Wayland session) or "wayland" (forced).
    const char *qtPlatform;
    /// False: the app leaves the clipboard protocol out, as on a desktop that offers none.
    bool protocol;
    QString text;
    /// Reported as copied, and pasted by Wayland programs; neither otherwise.
    bool copied;
};

struct Desktop {
    const char *name;
    WaylandCompositor::Kind kind;
    std::vector<Row> rows;
};

void PrintTo(const Desktop &desktop, std::ostream *out)
{
    *out << desktop.name;
}

QString longText()
{
    // Larger than a pipe's buffer: the read-back must not wait on the write that serves it.
    return QStringLiteral("long dictation \u00e9 ").repeated(5000);
}

std::vector<Desktop> desktops()
{
    return {
        // weston offers no clipboard protocol: XWayland hands the X11 clipboard to Wayland programs.
        { "weston", WaylandCompositor::Kind::weston,
            {
                { "through XWayland", "xcb", true, QStringLiteral("weston via XWayland \u2014 \u00e9"), true },
                { "forced onto native Wayland", "wayland", true, QStringLiteral("weston native \u00e8"), false },
            } },
        // kwin hands the X11 clipboard over only while an X11 window is active; it offers the
        // clipboard protocol.
        { "kwin", WaylandCompositor::Kind::kwin,
            {
                { "through XWayland", "xcb", true, QStringLiteral("kwin via XWayland \u2014 \u00e9"), true },
                { "a text larger than a pipe", "xcb", true, longText(), true },
                { "forced onto native Wayland", "wayland", true, QStringLiteral("kwin native \u00e8"), true },
                { "forced onto native Wayland, without the protocol", "wayland", false,
                    QStringLiteral("kwin native, no protocol"), false },
            } },
        // mutter (GNOME) offers no clipboard protocol either: it hands each X11 copy on to Wayland
        // programs, whatever window is active.
        { "mutter", WaylandCompositor::Kind::mutter,
            {
                { "through XWayland", "xcb", true, QStringLiteral("mutter via XWayland \u2014 \u00e9"), true },
                { "forced onto native Wayland", "wayland", true, QStringLiteral("mutter native \u00e8"), false },
            } },
        // sway (wlroots) does not hand a copy made through XWayland in the background on to a focused
        // Wayland window; it offers the clipboard protocol.
        { "sway", WaylandCompositor::Kind::sway,
            {
                { "through XWayland", "xcb", true, QStringLiteral("sway via XWayland \u2014 \u00e9"), true },
                { "a text larger than a pipe", "xcb", true, longText(), true },
                { "forced onto native Wayland", "wayland", true, QStringLiteral("sway native \u00e8"), true },
            } },
    };
}

/// What `wl-paste` (a Wayland program that pastes without a window of its own) gets.
QString wlPaste(const QProcessEnvironment &environment)
{
    QProcess paste;
    paste.setProcessEnvironment(environment);
    quorvane::test::endWithTheTest(paste);
    paste.start(QStringLiteral("wl-paste"), { QStringLiteral("--no-newline") });
    if (!paste.waitForFinished(15000)) {
        paste.kill();
        paste.waitForFinished(5000);
        return QStringLiteral("(wl-paste did not finish)");
    }
    return QString::fromUtf8(paste.readAllStandardOutput());
}

/// What `paste` returns once the desktop has caught up: XWayland hands the X11 clipboard over a
/// moment after the write. Asked again until it is `expected`, for `bound` at most.
QString settled(const std::function<QString()> &paste, const QString &expected, std::chrono::milliseconds bound = 5s)
{
    QString pasted;
    quorvane::test::waitUntil([&]() { return (pasted = paste()) == expected; }, bound);
    return pasted;
}

const QString helper = QStringLiteral(QUORVANE_CLIPBOARD_HELPER);

class WaylandClipboard : public testing::TestWithParam<Desktop>
{
};

TEST_P(WaylandClipboard, ABackgroundWriteCountsAsCopiedOnlyWhenWaylandProgramsPasteIt)
{
    const Desktop &desktop = GetParam();
    if (!QFile::exists(
            QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms/libqwayland-generic.so")))
        GTEST_SKIP() << "Qt's Wayland platform is not installed (scripts/install-deps installs qt6-wayland)";
    if (QStandardPaths::findExecutable(QStringLiteral("wl-paste")).isEmpty())
        GTEST_SKIP() << "wl-paste is not installed (scripts/install-deps installs wl-clipboard)";
    QString whyNot;
    const auto compositor = WaylandCompositor::start(desktop.kind, whyNot);
    if (!compositor)
        GTEST_SKIP() << desktop.name << " cannot run here: " << qPrintable(whyNot);

    const QProcessEnvironment wayland = compositor->clientEnvironment(QStringLiteral("wayland"));
    for (const Row &row : desktop.rows) {
        SCOPED_TRACE(row.what);
        // A Wayland program has the focus, as when the user dictates into it.
        LineProcess holder(helper, { QStringLiteral("hold-focus") }, wayland);
        ASSERT_EQ(holder.await(QStringLiteral("focused")), QStringLiteral("focused"))
            << qPrintable(holder.errors()) << qPrintable(compositor->log());

        QStringList arguments { QStringLiteral("write") };
        if (!row.protocol)
            arguments.append(QStringLiteral("--no-wayland-clipboard"));
        arguments.append(row.text);
        LineProcess writer(helper, arguments, compositor->clientEnvironment(QString::fromLatin1(row.qtPlatform)));
        EXPECT_EQ(writer.await({ QStringLiteral("written"), QStringLiteral("refused") }),
            row.copied ? QStringLiteral("written") : QStringLiteral("refused"))
            << qPrintable(writer.errors());

        holder.send("focus?");
        EXPECT_EQ(holder.await(QStringLiteral("focus ")), QStringLiteral("focus yes")) << "the write took the focus";
        const QString pasted = settled(
            [&]() {
                holder.send("read");
                return holder.await(QStringLiteral("clipboard:")).mid(10);
            },
            row.text);
        EXPECT_EQ(pasted == row.text, row.copied)
            << "the focused Wayland program pastes: " << qPrintable(pasted.left(80));
        const QString fromWlPaste = settled([&]() { return wlPaste(wayland); }, row.text);
        EXPECT_EQ(fromWlPaste == row.text, row.copied) << "wl-paste gets: " << qPrintable(fromWlPaste.left(80));
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, WaylandClipboard, testing::ValuesIn(desktops()),
    [](const testing::TestParamInfo<Desktop> &info) { return std::string(info.param.name); });

/// The reasons a desktop test cannot run here, or empty.
QString missingTools()
{
    if (!QFile::exists(
            QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms/libqwayland-generic.so")))
        return QStringLiteral("Qt's Wayland platform is not installed (scripts/install-deps installs qt6-wayland)");
    if (QStandardPaths::findExecutable(QStringLiteral("wl-paste")).isEmpty())
        return QStringLiteral("wl-paste is not installed (scripts/install-deps installs wl-clipboard)");
    return {};
}

/// Clipboard writes as the app makes them, one after another from one process that keeps running.
class Writer
{
public:
    Writer(QStringList options, QProcessEnvironment environment)
        : m_options(std::move(options))
        , m_environment(std::move(environment))
    { }

    /// "written" or "refused", as the app counts the write.
    QString copy(const QString &text)
    {
        if (!m_process)
            m_process = std::make_unique<LineProcess>(
                helper, QStringList { QStringLiteral("write") } + m_options + QStringList { text }, m_environment);
        else
            m_process->send("write " + text.toUtf8());
        return m_process->await({ QStringLiteral("written"), QStringLiteral("refused"), QStringLiteral("no focus") });
    }
    [[nodiscard]] QString errors() { return m_process ? m_process->errors() : QString(); }

private:
    QStringList m_options;
    QProcessEnvironment m_environment;
    std::unique_ptr<LineProcess> m_process;
};

class OnWaylandDesktop : public testing::TestWithParam<WaylandCompositor::Kind>
{
public:
    void SetUp() override
    {
        if (const QString missing = missingTools(); !missing.isEmpty())
            GTEST_SKIP() << qPrintable(missing);
        QString whyNot;
        compositor = WaylandCompositor::start(GetParam(), whyNot);
        if (!compositor)
            GTEST_SKIP() << qPrintable(whyNot);
    }

    [[nodiscard]] QProcessEnvironment on(const char *qtPlatform) const
    {
        return compositor->clientEnvironment(QString::fromLatin1(qtPlatform));
    }

    /// A program of `qtPlatform` that holds the focus, as the one the user dictates into.
    std::unique_ptr<LineProcess> focusHolder(const char *qtPlatform)
    {
        auto holder
            = std::make_unique<LineProcess>(helper, QStringList { QStringLiteral("hold-focus") }, on(qtPlatform));
        EXPECT_EQ(holder->await(QStringLiteral("focused")), QStringLiteral("focused")) << qPrintable(holder->errors());
        return holder;
    }

    /// What the program that holds the focus pastes.
    static QString pasteIn(LineProcess &holder)
    {
        holder.send("read");
        return holder.await(QStringLiteral("clipboard:")).mid(10);
    }

    /// What an X11 program that pastes without a window of its own gets.
    [[nodiscard]] QString x11Paste() const
    {
        LineProcess reader(helper, { QStringLiteral("read") }, on("xcb"));
        return reader.await(QStringLiteral("clipboard:")).mid(10);
    }

    std::unique_ptr<WaylandCompositor> compositor;
};

std::string desktopName(const testing::TestParamInfo<WaylandCompositor::Kind> &info)
{
    switch (info.param) {
    case WaylandCompositor::Kind::weston:
        return "weston";
    case WaylandCompositor::Kind::kwin:
        return "kwin";
    case WaylandCompositor::Kind::mutter:
        return "mutter";
    case WaylandCompositor::Kind::sway:
        return "sway";
    }
    return "unknown";
}

TEST_P(OnWaylandDesktop, CopiesInARowFromOneProcessReachBothSidesAndTheDesktopSurvives)
{
    // A Wayland program has the focus; the app runs through XWayland, as it chooses to.
    const auto holder = focusHolder("wayland");
    Writer writer({}, on("xcb"));
    for (int copy = 1; copy <= 4; ++copy) {
        const QString text = QStringLiteral("copy %1 \u2014 \u00e9").arg(copy);
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(writer.copy(text), QStringLiteral("written"))
            << qPrintable(writer.errors()) << qPrintable(compositor->log().right(2000));
        EXPECT_EQ(settled([&]() { return pasteIn(*holder); }, text), text) << "the focused Wayland program pastes";
        EXPECT_EQ(settled([&]() { return x11Paste(); }, text), text) << "an X11 program pastes";
    }
    EXPECT_TRUE(compositor->isRunning()) << qPrintable(compositor->log().right(2000));
    holder->send("focus?");
    EXPECT_EQ(holder->await(QStringLiteral("focus ")), QStringLiteral("focus yes")) << "the focused program runs on";
}

TEST_P(OnWaylandDesktop, TheRecordingPanelNeverTakesTheFocusFromTheWindowDictatedInto)
{
    const auto holder = focusHolder("wayland");
    // Forced onto Qt's native Wayland platform, where no window can be shown without the focus.
    LineProcess dictation(helper, { QStringLiteral("hud") }, on("wayland"));
    EXPECT_EQ(dictation.await(QStringLiteral("hud ")), QStringLiteral("hud hidden")) << qPrintable(dictation.errors());
    holder->send("focus?");
    EXPECT_EQ(holder->await(QStringLiteral("focus ")), QStringLiteral("focus yes"));
}

// Through XWayland, the app's choice on a Wayland desktop, the panel is shown and still takes no
// focus: the window manager leaves it alone.
TEST_P(OnWaylandDesktop, ThroughXWaylandTheRecordingPanelShowsWithoutTakingTheFocus)
{
    const auto holder = focusHolder("wayland");
    LineProcess dictation(helper, { QStringLiteral("hud") }, on("xcb"));
    EXPECT_EQ(dictation.await(QStringLiteral("hud ")), QStringLiteral("hud shown")) << qPrintable(dictation.errors());
    holder->send("focus?");
    EXPECT_EQ(holder->await(QStringLiteral("focus ")), QStringLiteral("focus yes"));
}

TEST_P(OnWaylandDesktop, NoProcessStartedForTheDesktopOutlivesIt)
{
    std::map<pid_t, QString> started;
    const bool xwayland = quorvane::test::waitUntil(
        [&]() {
            started = compositor->processes();
            return std::any_of(started.begin(), started.end(),
                [](const auto &process) { return process.second == QLatin1String("Xwayland"); });
        },
        20s);
    ASSERT_TRUE(xwayland) << "XWayland is not among the processes started for the desktop";
    compositor.reset();
    // Not even for a moment: a process that would end later on its own may as well never end.
    for (const auto &[pid, name] : started)
        EXPECT_NE(::kill(pid, 0), 0) << qPrintable(name) << " (" << pid << ") outlived the desktop";
}

INSTANTIATE_TEST_SUITE_P(Desktops, OnWaylandDesktop,
    testing::Values(WaylandCompositor::Kind::weston, WaylandCompositor::Kind::kwin, WaylandCompositor::Kind::mutter,
        WaylandCompositor::Kind::sway),
    desktopName);

/// The desktops that offer the clipboard-tool protocol (kwin, sway), so copies are checked on both
/// sides.
class WithClipboardProtocol : public OnWaylandDesktop
{
};

TEST_P(WithClipboardProtocol, ThirtyCopiesInARowReachAnX11WindowThatHasTheFocusAtOnce)
{
    const auto holder = focusHolder("xcb");
    Writer writer({}, on("xcb"));
    // Now and then another X11 program copies in between, as the user does in the window they
    // dictate into: its claim carries a fresh time, as the key press that makes a person's copy
    // does, which an X11 write timed by the app's last event would not outdo. (Stamped with the
    // last event it handled, its copy a few milliseconds after the app's could come before it
    // handled the note of the app's claim, and the X server would ignore it as the older one.)
    Writer another({ QStringLiteral("--no-wayland-clipboard"), QStringLiteral("--fresh-time") }, on("xcb"));
    for (int copy = 1; copy <= 32; ++copy) {
        const QString text = QStringLiteral("copy %1").arg(copy);
        SCOPED_TRACE(text.toStdString());
        if (copy % 4 == 0) {
            const QString theirs = QStringLiteral("copied in another program %1").arg(copy);
            ASSERT_EQ(another.copy(theirs), QStringLiteral("written")) << qPrintable(another.errors());
            ASSERT_EQ(settled([&]() { return pasteIn(*holder); }, theirs), theirs);
            // kwin hands an X11 program's copy on to Wayland programs a moment later, and takes
            // a Wayland copy made within that moment for the older one. A dictation comes well
            // after the user's own copy.
            ASSERT_EQ(settled([&]() { return wlPaste(on("wayland")); }, theirs), theirs);
        }
        ASSERT_EQ(writer.copy(text), QStringLiteral("written")) << qPrintable(writer.errors());
        // Copied means pasted: at once, not a moment later. The read is tagged: an answer that
        // comes late is never taken for a later read's.
        const auto asked = std::chrono::steady_clock::now();
        const QString tag = QStringLiteral("clipboard %1:").arg(copy);
        holder->send("read " + QByteArray::number(copy));
        const QString answer = holder->await(QStringList { tag }, 60s);
        const auto waited = std::chrono::steady_clock::now() - asked;
        ASSERT_FALSE(answer.isEmpty()) << "the X11 window never answered";
        // kwin's bridge can take the X11 clipboard just after the app's check and then answer no
        // one until the next copy: the window's paste would come back empty after Qt's own wait.
        EXPECT_EQ(answer.mid(tag.size()), text)
            << "the X11 window pastes (asked " << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
            << " ms before)";
        EXPECT_EQ(wlPaste(on("wayland")), text) << "Wayland programs paste";
    }
}

TEST_P(WithClipboardProtocol, AClipboardManagerThatRefillsAnEmptyClipboardNeverSeesItEmpty)
{
    const auto holder = focusHolder("wayland");
    LineProcess keeper(helper, { QStringLiteral("keep") }, on("wayland"));
    ASSERT_EQ(keeper.await(QStringLiteral("ready")), QStringLiteral("ready")) << qPrintable(keeper.errors());
    // The same for X11 programs' clipboard.
    LineProcess x11Keeper(helper, { QStringLiteral("keep") }, on("xcb"));
    ASSERT_EQ(x11Keeper.await(QStringLiteral("ready")), QStringLiteral("ready")) << qPrintable(x11Keeper.errors());
    Writer writer({}, on("xcb"));
    for (int copy = 1; copy <= 6; ++copy) {
        const QString text = QStringLiteral("copy %1").arg(copy);
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(writer.copy(text), QStringLiteral("written"));
        // The manager handles what it is told in order: an empty clipboard before the new text
        // would be refilled (and named) first.
        EXPECT_EQ(keeper.await({ QStringLiteral("seen"), QStringLiteral("restored") }), QStringLiteral("seen ") + text);
        // On the X11 side a compositor's bridge may take the clipboard for the same text before the
        // app claims it, so the text can be seen twice, and the second note of the previous copy
        // may still come; an emptied clipboard is refilled, and named, at once.
        EXPECT_EQ(x11Keeper.await({ QStringLiteral("seen ") + text, QStringLiteral("restored") }),
            QStringLiteral("seen ") + text);
        EXPECT_EQ(wlPaste(on("wayland")), text);
        EXPECT_EQ(x11Paste(), text);
    }
}

TEST_P(WithClipboardProtocol, ForcedOntoNativeWaylandCopiesAreCheckedWhileTheWritersOwnWindowHasTheFocus)
{
    // The writer's own window has the focus, so Qt could set the clipboard itself: a read-back of
    // Qt's copy would wait on the very event loop that the write holds up.
    Writer writer({ QStringLiteral("--own-window") }, on("wayland"));
    for (int copy = 1; copy <= 3; ++copy) {
        const QString text = QStringLiteral("copy %1").arg(copy);
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(writer.copy(text), QStringLiteral("written")) << qPrintable(writer.errors());
        EXPECT_EQ(wlPaste(on("wayland")), text);
        EXPECT_EQ(x11Paste(), text);
    }
}

/// What a Wayland program that asks for `type` gets (bytes as they come).
QByteArray wlPasteType(const QProcessEnvironment &environment, const QString &type)
{
    QProcess paste;
    paste.setProcessEnvironment(environment);
    quorvane::test::endWithTheTest(paste);
    paste.start(QStringLiteral("wl-paste"), { QStringLiteral("--no-newline"), QStringLiteral("--type"), type });
    if (!paste.waitForFinished(15000)) {
        paste.kill();
        paste.waitForFinished(5000);
        return QByteArrayLiteral("(wl-paste did not finish)");
    }
    return paste.readAllStandardOutput();
}

TEST_P(WithClipboardProtocol, AnotherX11ProgramsCopyJustAfterADictationKeepsItsPlaceOnEverySide)
{
    // The user dictates into an X11 program, then at once copies something else in an X11 program.
    const auto holder = focusHolder("xcb");
    Writer writer({}, on("xcb"));
    struct Copy {
        const char *what;
        QStringList program; // the arguments of "x11-copy"
        QString x11Format; // what an X11 program asks for, as Qt names it
        QByteArray x11Data; // and gets
        QString waylandType; // what a Wayland program asks for
        QByteArray waylandData; // and gets (sway hands Latin-1 text on to no Wayland program)
    };
    const QByteArray longText = QStringLiteral("another program's long text \u00e9 ").repeated(3000).toUtf8();
    const QByteArray image = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");
    const QByteArray files = "file:///tmp/a%20file.txt\r\n";
    const QString utf8 = QStringLiteral("text/plain;charset=utf-8");
    const std::vector<Copy> copies {
        { "an image", { QStringLiteral("image/png"), QStringLiteral("hex:") + QString::fromLatin1(image.toHex()) },
            QStringLiteral("image/png"), image, QStringLiteral("image/png"), image },
        { "a file list", { QStringLiteral("text/uri-list"), QString::fromUtf8(files) }, QStringLiteral("text/uri-list"),
            files, QStringLiteral("text/uri-list"), files },
        { "Latin-1 text only", { QStringLiteral("STRING"), QStringLiteral("hex:636166e9") },
            QStringLiteral("text/plain"), "caf\xc3\xa9", QStringLiteral("STRING"), "caf\xe9" },
        { "a long text sent in increments",
            { QStringLiteral("--incremental"), QStringLiteral("UTF8_STRING"), QString::fromUtf8(longText) },
            QStringLiteral("text/plain"), longText, utf8, longText },
        { "a program that answers after 1.2 s",
            { QStringLiteral("--delay"), QStringLiteral("1200"), QStringLiteral("UTF8_STRING"),
                QStringLiteral("slowly copied") },
            QStringLiteral("text/plain"), "slowly copied", utf8, "slowly copied" },
    };
    int dictation = 0;
    for (const Copy &copy : copies) {
        SCOPED_TRACE(copy.what);
        const QString dictated = QStringLiteral("dictation %1").arg(++dictation);
        ASSERT_EQ(writer.copy(dictated), QStringLiteral("written")) << qPrintable(writer.errors());
        LineProcess another(helper, QStringList { QStringLiteral("x11-copy") } + copy.program, on("xcb"));
        const QString offered = another.await(QStringLiteral("offered 0x"));
        ASSERT_FALSE(offered.isEmpty()) << qPrintable(another.errors());
        const QString theirs = offered.mid(8);
        // Long enough for the look after the dictation to have ended, the slow program's answers
        // included.
        EXPECT_EQ(another.await(QStringList { QStringLiteral("lost") }, 6s), QString()) << "the copy was taken over";

        const QString tag = QStringLiteral("data %1:").arg(dictation);
        holder->send("read-data " + QByteArray::number(dictation) + ' ' + copy.x11Format.toUtf8());
        const QByteArray fromX11
            = QByteArray::fromHex(holder->await(QStringList { tag }, 30s).mid(tag.size()).toLatin1());
        EXPECT_EQ(fromX11.left(200), copy.x11Data.left(200)) << "the X11 window pastes the copy";
        EXPECT_EQ(fromX11.size(), copy.x11Data.size());
        const bool handedOn
            = copy.waylandType != QLatin1String("STRING") || GetParam() != WaylandCompositor::Kind::sway;
        QByteArray fromWayland;
        quorvane::test::waitUntil(
            [&]() { return (fromWayland = wlPasteType(on("wayland"), copy.waylandType)) == copy.waylandData; },
            handedOn ? 10s : 0s);
        EXPECT_EQ(fromWayland.left(200), handedOn ? copy.waylandData.left(200) : QByteArray())
            << "Wayland programs paste the copy";
        EXPECT_NE(wlPaste(on("wayland")), dictated) << "Wayland programs paste the dictation";
        // The desktop's bridge may claim the clipboard after the dictation and, on a loaded machine,
        // answer nothing in time: the look may take the clipboard back from it before the other
        // program copies, never from that program.
        const QString logged = writer.errors();
        EXPECT_FALSE(logged.contains(QStringLiteral("claimed again (window %1)").arg(theirs))) << qPrintable(logged);
    }
}

TEST_P(WithClipboardProtocol, AProgramThatAnswersSlowlyKeepsItsCopyOnEverySideWhenAPasteAsksItFirst)
{
    // The user dictates into an X11 program, then at once copies in an X11 program that answers one
    // request at a time, each after a while. A paste asks it first, and so does the desktop's
    // bridge: the app's questions wait their turn behind theirs, unseen.
    const auto holder = focusHolder("xcb");
    Writer writer({}, on("xcb"));
    struct Row {
        std::chrono::milliseconds answerAfter;
        std::chrono::milliseconds pasteAfter; // from the copy
    };
    int dictation = 0;
    for (const Row &row : { Row { 2000ms, 200ms }, Row { 2000ms, 0ms }, Row { 4000ms, 200ms }, Row { 4000ms, 0ms } }) {
        const QString theirs = QStringLiteral("slowly copied %1").arg(++dictation);
        SCOPED_TRACE(QStringLiteral("answers after %1 ms, a paste %2 ms after the copy")
                         .arg(row.answerAfter.count())
                         .arg(row.pasteAfter.count())
                         .toStdString());
        LineProcess another(helper,
            { QStringLiteral("x11-copy"), QStringLiteral("--when-told"), QStringLiteral("--one-at-a-time"),
                QStringLiteral("--delay"), QString::number(row.answerAfter.count()), QStringLiteral("--paste-after"),
                QString::number(row.pasteAfter.count()), QStringLiteral("UTF8_STRING"), theirs },
            on("xcb"));
        const QString dictated = QStringLiteral("dictation %1").arg(dictation);
        ASSERT_EQ(writer.copy(dictated), QStringLiteral("written")) << qPrintable(writer.errors());
        another.send("copy");
        const QString offered = another.await(QStringLiteral("offered 0x"));
        ASSERT_FALSE(offered.isEmpty()) << qPrintable(another.errors());
        const QString claimedAgain = QStringLiteral("claimed again (window %1)").arg(offered.mid(8));
        // The look into the dictation's lost claim ends once its answers come, behind the paste's and
        // the bridge's. (It may look at the bridge first, which can claim the clipboard after the
        // dictation; the other program's copy then comes to be read within the same look.)
        QString logged;
        EXPECT_TRUE(quorvane::test::waitUntil(
            [&]() {
                logged += writer.errors();
                return logged.contains(QStringLiteral("; left alone (window ")) || logged.contains(claimedAgain);
            },
            12 * row.answerAfter))
            << "the look did not end: " << qPrintable(logged);
        EXPECT_FALSE(logged.contains(claimedAgain)) << qPrintable(logged);
        EXPECT_EQ(another.await(QStringList { QStringLiteral("lost") }, 0s), QString()) << "the copy was taken over";

        // Each read waits for the program's answers: for its types and for its text.
        int read = 0;
        QByteArray fromX11;
        quorvane::test::waitUntil(
            [&]() {
                const QString tag = QStringLiteral("data %1-%2:").arg(dictation).arg(++read);
                holder->send("read-data " + tag.chopped(1).mid(5).toUtf8() + " text/plain");
                fromX11 = QByteArray::fromHex(holder->await(QStringList { tag }, 30s).mid(tag.size()).toLatin1());
                return fromX11 == theirs.toUtf8();
            },
            40s);
        EXPECT_EQ(fromX11, theirs.toUtf8()) << "the X11 window pastes the copy";
        EXPECT_EQ(settled([&]() { return wlPaste(on("wayland")); }, theirs, 40s), theirs)
            << "Wayland programs paste the copy";
        EXPECT_EQ(another.await(QStringList { QStringLiteral("lost") }, 0s), QString()) << "the copy was taken over";
    }
}

TEST_P(WithClipboardProtocol, ACopyMadeWhileTheDesktopIsStoppedReachesX11ProgramsOnceItGoesOn)
{
    const auto holder = focusHolder("xcb");
    Writer writer({}, on("xcb"));
    ASSERT_EQ(writer.copy(QStringLiteral("before")), QStringLiteral("written")) << qPrintable(writer.errors());
    int copy = 0;
    for (const std::chrono::seconds stop : { 3s, 10s }) {
        const QString text = QStringLiteral("copied while the desktop stood still for %1 s").arg(stop.count());
        SCOPED_TRACE(text.toStdString());
        const auto stopped = std::chrono::steady_clock::now();
        compositor->freeze();
        EXPECT_EQ(writer.copy(text), QStringLiteral("refused")) << "the desktop could not take it in time";
        // How long the desktop stands still is what the case is about: longer than the write waits.
        std::this_thread::sleep_until(stopped + stop);
        compositor->thaw();
        // A bridge that claims the X11 clipboard once the desktop goes on and serves nothing is
        // given as long as a slow program with other readers ahead: 15 s for each question, the
        // second asked 3 s after the first.
        EXPECT_EQ(settled([&]() { return x11Paste(); }, text, 30s), text) << "X11 programs paste the new text";
        const QString tag = QStringLiteral("clipboard stop %1:").arg(++copy);
        holder->send("read stop " + QByteArray::number(copy));
        EXPECT_EQ(holder->await(QStringList { tag }, 30s).mid(tag.size()), text) << "the focused X11 window pastes";
        EXPECT_EQ(settled([&]() { return wlPaste(on("wayland")); }, text), text) << "Wayland programs paste";
    }
    ASSERT_EQ(writer.copy(QStringLiteral("after")), QStringLiteral("written")) << qPrintable(writer.errors());
    EXPECT_EQ(x11Paste(), QStringLiteral("after"));
}

TEST_P(WithClipboardProtocol, ACopyAClipboardManagerOffersAgainAsItsOwnCountsAsCopied)
{
    const auto holder = focusHolder("xcb");
    // A manager that keeps copies alive after their program ends: it takes each new copy over with
    // its own as soon as the X server tells it of the copy, while the write still checks it (and
    // kwin's bridge's copy as well). The compositor hands the manager's copy on to Wayland
    // programs as a new selection, on sway also while the write reads the Wayland side back.
    LineProcess manager(helper, { QStringLiteral("x11-keep") }, on("xcb"));
    ASSERT_EQ(manager.await(QStringLiteral("ready")), QStringLiteral("ready")) << qPrintable(manager.errors());
    Writer writer({}, on("xcb"));
    for (int copy = 1; copy <= 10; ++copy) {
        const QString text = QStringLiteral("copy %1").arg(copy);
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(writer.copy(text), QStringLiteral("written")) << qPrintable(writer.errors());
        EXPECT_EQ(settled([&]() { return x11Paste(); }, text), text);
        holder->send("read " + QByteArray::number(copy));
        const QString tag = QStringLiteral("clipboard %1:").arg(copy);
        EXPECT_EQ(holder->await(QStringList { tag }, 30s).mid(tag.size()), text) << "the focused X11 window pastes";
        EXPECT_EQ(settled([&]() { return wlPaste(on("wayland")); }, text), text);
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, WithClipboardProtocol,
    testing::Values(WaylandCompositor::Kind::kwin, WaylandCompositor::Kind::sway), desktopName);

} // namespace
