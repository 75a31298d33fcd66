#include "platform/linux/DataControlClipboard.h"

#include "platform/linux/DataControlProtocol.h"
#include "platform/linux/X11Clipboard.h"
#include "tests/support/DisplayServers.h"
#include "tests/support/EndsWithTheTest.h"
#include "tests/support/FakeClipboardCompositor.h"
#include "tests/support/RunTask.h"
#include "tests/support/X11ClipboardManager.h"
#include "tests/support/X11CopyOnAThread.h"
#include "tests/support/X11CopyingProgram.h"
#include "tests/support/XcbHelpers.h"
#include "tests/support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

using namespace std::chrono_literals;

namespace quorvane::platform {
namespace {

namespace P = DataControlProtocol;
using Access = WaylandClipboard::Access;
using WriteOutcome = WaylandClipboard::WriteOutcome;
using test::FakeClipboardCompositor;
using test::WaylandCompositor;
using test::X11CopyOnAThread;

TEST(DataControlClipboard, WithoutAReachableCompositorNothingIsWritten)
{
    for (const QByteArray &display :
        { QByteArray(), QByteArrayLiteral("quorvane-no-such-socket"), QByteArrayLiteral("/nonexistent/wayland-0") }) {
        SCOPED_TRACE(display.constData());
        DataControlClipboard clipboard(display, QByteArray(), 1s);
        EXPECT_EQ(clipboard.access(), Access::none);
        EXPECT_EQ(clipboard.writeText(QStringLiteral("text")), WriteOutcome::unavailable);
    }
}

TEST(DataControlClipboard, EachTextIsTheClipboardBeforeTheOlderOneIsWithdrawn)
{
    FakeClipboardCompositor compositor;
    ASSERT_TRUE(compositor.isRunning());
    DataControlClipboard clipboard(compositor.socketPath(), QByteArray());
    for (const char *text : { "first", "second", "third" })
        ASSERT_EQ(clipboard.writeText(QString::fromLatin1(text)), WriteOutcome::verified) << text;
    // A clipboard manager that refills an empty clipboard would otherwise put the older text back.
    EXPECT_EQ(compositor.selectionChanges(), QStringList(3, QStringLiteral("client")))
        << "the clipboard must never be empty between two texts";
    EXPECT_EQ(compositor.liveSources(), 1) << "every older text is withdrawn";
}

TEST(DataControlClipboard, AWriteTheClipboardDoesNotHoldWhenReadBackIsNotCopied)
{
    FakeClipboardCompositor compositor;
    ASSERT_TRUE(compositor.isRunning());
    DataControlClipboard clipboard(compositor.socketPath(), QByteArray());
    ASSERT_EQ(clipboard.writeText(QStringLiteral("dictated")), WriteOutcome::verified);
    // Another text of the same length takes the clipboard at once: only the content tells.
    compositor.replaceEachSelectionWith("DICTATED");
    EXPECT_EQ(clipboard.writeText(QStringLiteral("dictated")), WriteOutcome::notVerified);
}

TEST(DataControlClipboard, ACopyTakenOverAsItIsReadBackCountsAsCopiedWhenTheClipboardHoldsItsText)
{
    // A clipboard manager takes each copy over with its own just as the write reads it back: the
    // offer read was made for the replaced selection and gives nothing. What the clipboard holds
    // then decides.
    for (const bool sameText : { true, false }) {
        SCOPED_TRACE(sameText ? "the same text" : "another text");
        FakeClipboardCompositor compositor;
        ASSERT_TRUE(compositor.isRunning());
        DataControlClipboard clipboard(compositor.socketPath(), QByteArray());
        compositor.replaceEachSelectionAsItIsReadWith(sameText ? "dictated" : "DICTATED");
        EXPECT_EQ(clipboard.writeText(QStringLiteral("dictated")),
            sameText ? WriteOutcome::verified : WriteOutcome::notVerified);
        EXPECT_EQ(compositor.selectionChanges(), QStringList({ QStringLiteral("client"), QStringLiteral("own") }));
    }
}

/// An X11 client of the test's own: it reads the clipboard as X11 programs paste, and can hold the
/// server to itself (as a client that grabs it does), so that no other client is answered.
class X11Client
{
public:
    explicit X11Client(const QByteArray &display)
        : m_connection(xcb_connect(display.constData(), nullptr))
    {
        if (xcb_connection_has_error(m_connection) != 0)
            return;
        m_window = test::createInputWindow(m_connection, 0);
        m_clipboard = test::internAtom(m_connection, "CLIPBOARD");
        m_utf8 = test::internAtom(m_connection, "UTF8_STRING");
        m_property = test::internAtom(m_connection, "TEST_PASTE");
    }
    ~X11Client() { xcb_disconnect(m_connection); }
    X11Client(const X11Client &) = delete;
    X11Client &operator=(const X11Client &) = delete;

    /// The clipboard's text, with this process's event loop serving it meanwhile.
    QString paste()
    {
        xcb_convert_selection(m_connection, m_window, m_clipboard, m_utf8, m_property, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
        std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> notify(nullptr, &std::free);
        test::waitUntil([&]() {
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
                    notify.reset(event);
                    return true;
                }
                std::free(event);
            }
            return false;
        });
        if (!notify || reinterpret_cast<xcb_selection_notify_event_t *>(notify.get())->property == XCB_ATOM_NONE)
            return QStringLiteral("(nothing)");
        xcb_get_property_reply_t *reply = xcb_get_property_reply(m_connection,
            xcb_get_property(m_connection, 1, m_window, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr);
        const QString text = reply ? QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply)),
                                 xcb_get_property_value_length(reply))
                                   : QStringLiteral("(no reply)");
        std::free(reply);
        return text;
    }

    /// Asks for the clipboard's text and returns at once: a paste that waits its turn.
    void askToPaste()
    {
        xcb_convert_selection(m_connection, m_window, m_clipboard, m_utf8, m_property, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
    }

    /// Takes the clipboard and serves no one, as a compositor's bridge that has lost its source;
    /// returns once the server has handled the claim.
    void takeClipboard()
    {
        xcb_set_selection_owner(m_connection, m_window, m_clipboard, XCB_CURRENT_TIME);
        (void)clipboardOwner();
    }
    /// Takes the clipboard without waiting for the server, which may be held by another client.
    void claimClipboard()
    {
        xcb_set_selection_owner(m_connection, m_window, m_clipboard, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
    }
    [[nodiscard]] xcb_window_t window() const { return m_window; }

    [[nodiscard]] xcb_window_t clipboardOwner() { return test::selectionOwner(m_connection, m_clipboard); }

    void holdServer(bool hold)
    {
        if (hold)
            xcb_grab_server(m_connection);
        else
            xcb_ungrab_server(m_connection);
        xcb_flush(m_connection);
    }

    /// Has the X server handle the requests of the client that made `window` before those of
    /// clients of the default priority whenever both wait (the synchronisation extension's client
    /// priority); without it, which of two waiting clients goes first is the scheduler's choice.
    bool serveFirst(xcb_window_t window)
    {
        static xcb_extension_t synchronisation { "SYNC", 0 };
        struct SetPriority {
            uint8_t majorOpcode;
            uint8_t minorOpcode;
            uint16_t length;
            uint32_t client;
            int32_t priority;
        } request { 0, 0, 0, window, 100 };
        static_assert(sizeof(SetPriority) == 12);
        std::array<iovec, 4> parts {};
        parts[2] = { &request, sizeof request };
        xcb_protocol_request_t description {};
        description.count = 2;
        description.ext = &synchronisation;
        description.opcode = 12;
        description.isvoid = 1;
        const xcb_void_cookie_t cookie { xcb_send_request(m_connection, XCB_REQUEST_CHECKED, &parts[2], &description) };
        xcb_generic_error_t *error = xcb_request_check(m_connection, cookie);
        const bool done = error == nullptr && xcb_connection_has_error(m_connection) == 0;
        std::free(error);
        return done;
    }

private:
    xcb_connection_t *m_connection;
    xcb_window_t m_window = XCB_WINDOW_NONE;
    xcb_atom_t m_clipboard = XCB_ATOM_NONE;
    xcb_atom_t m_utf8 = XCB_ATOM_NONE;
    xcb_atom_t m_property = XCB_ATOM_NONE;
};

/// This process's connections to an X server, by descriptor.
std::vector<int> x11Connections()
{
    std::vector<int> found;
    for (const QString &entry : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System)) {
        const int fd = entry.toInt();
        sockaddr_un peer {};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0 || peer.sun_family != AF_UNIX
            || length <= socklen_t(offsetof(sockaddr_un, sun_path) + 1))
            continue;
        // An abstract name starts with a zero byte.
        const QByteArray path(peer.sun_path + 1, qsizetype(length - offsetof(sockaddr_un, sun_path) - 1));
        if (path.contains("/.X11-unix/X"))
            found.push_back(fd);
    }
    return found;
}

/// Whether the X server has yet to read something one of `connections` sent.
bool anyUnread(const std::vector<int> &connections)
{
    return std::any_of(connections.begin(), connections.end(), [](int fd) {
        int unread = 0;
        return ::ioctl(fd, SIOCOUTQ, &unread) == 0 && unread > 0;
    });
}

/// How long a window that answers no one may keep the clipboard after a write: it has 15 s to
/// answer each of the two questions of a read first (a slow program may have other readers ahead),
/// the second asked 3 s after the first.
constexpr auto silentOwnerBound = 30s;

/// The clipboard's X11 side on a private X server, and an X11 program of the test's own on it.
class DataControlClipboardWithX11 : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!test::XvfbDisplay::isAvailable())
            GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps installs it)";
        ASSERT_TRUE(m_x11.start()) << "no X server could be started";
        // One program for the whole test: the X server starts afresh whenever its last client has gone.
        m_program.emplace(x11());
    }

    /// The X server's display, as DISPLAY names it.
    [[nodiscard]] QByteArray x11() const { return m_x11.name().toLatin1(); }
    X11Client &x11Program() { return *m_program; }

private:
    test::XvfbDisplay m_x11;
    std::optional<X11Client> m_program;
};

TEST_F(DataControlClipboardWithX11, TheX11SideIsWrittenAndReadBackAsWellWithinTheBound)
{
    FakeClipboardCompositor compositor;
    ASSERT_TRUE(compositor.isRunning());
    // The bound the app runs with.
    DataControlClipboard clipboard(compositor.socketPath(), x11());
    X11Client &program = x11Program();

    const QString text = QStringLiteral("dictated \u2014 \u00e9");
    ASSERT_EQ(clipboard.writeText(text), WriteOutcome::verified);
    EXPECT_EQ(program.paste(), text) << "X11 programs paste the text";
    ASSERT_EQ(clipboard.writeText(QStringLiteral("newer")), WriteOutcome::verified);
    EXPECT_EQ(program.paste(), QStringLiteral("newer"));

    // The Wayland side holds the next text, but the X server answers nobody else for a while.
    program.holdServer(true);
    QElapsedTimer waited;
    waited.start();
    EXPECT_EQ(clipboard.writeText(QStringLiteral("while the X server is held")), WriteOutcome::notVerified);
    EXPECT_LT(waited.elapsed(), 10000) << "the write waited " << waited.elapsed() << " ms";
    program.holdServer(false);
    EXPECT_EQ(clipboard.writeText(QStringLiteral("after")), WriteOutcome::verified);
    EXPECT_EQ(program.paste(), QStringLiteral("after"));
}

TEST_F(DataControlClipboardWithX11, AnX11ClaimLostJustAfterTheCheckIsMadeAgainUnlessAnotherProgramCopied)
{
    FakeClipboardCompositor compositor;
    ASSERT_TRUE(compositor.isRunning());
    // The bound the app runs with.
    DataControlClipboard clipboard(compositor.socketPath(), x11());
    X11Client &program = x11Program();

    // A window takes the clipboard just after the check and answers no one (a compositor's bridge
    // whose claim the X server handled late): X11 programs would paste nothing.
    X11Client bridge(x11());
    ASSERT_EQ(clipboard.writeText(QStringLiteral("dictated")), WriteOutcome::verified);
    bridge.takeClipboard();
    // It is given a few seconds to answer each of the two questions of a read first.
    EXPECT_TRUE(test::waitUntil([&]() { return program.clipboardOwner() != bridge.window(); }, silentOwnerBound))
        << "the silent window kept the clipboard";
    EXPECT_EQ(program.paste(), QStringLiteral("dictated"));

    // Another program copies just after the check, and serves its text: it stays.
    ASSERT_EQ(clipboard.writeText(QStringLiteral("dictated again")), WriteOutcome::verified);
    const std::unique_ptr<X11Clipboard> another = X11Clipboard::open(x11());
    ASSERT_TRUE(another);
    QSocketNotifier serving(another->ownerFd(), QSocketNotifier::Read);
    QObject::connect(&serving, &QSocketNotifier::activated, [&]() { another->dispatch(); });
    another->claim("copied in another program");
    ASSERT_TRUE(test::waitUntil([&]() {
        another->dispatch();
        return another->claimed().has_value();
    }));
    ASSERT_TRUE(another->claimed().value_or(false));
    const xcb_window_t theirs = program.clipboardOwner();
    EXPECT_FALSE(test::waitUntil([&]() { return program.clipboardOwner() != theirs; }, 3s))
        << "the other program's copy was taken over";
    EXPECT_EQ(program.paste(), QStringLiteral("copied in another program"));
}

TEST_F(DataControlClipboardWithX11, AnotherProgramsCopyJustAfterAWriteIsLeftAloneUnlessItServesNothing)
{
    FakeClipboardCompositor compositor;
    ASSERT_TRUE(compositor.isRunning());
    // The bound the app runs with.
    DataControlClipboard clipboard(compositor.socketPath(), x11());
    X11Client &program = x11Program();
    using Offer = test::X11CopyingProgram::Offer;
    using Answers = test::X11CopyingProgram::Answers;
    struct Copy {
        const char *what;
        std::vector<Offer> offers;
        Answers answers;
        bool servesNothing;
    };
    const QByteArray dictated = "dictated \xe2\x80\x94 \xc3\xa9";
    const QByteArray longText = QByteArray("another program's long text \xc3\xa9 ").repeated(4000);
    const QByteArray hugeText = QByteArray("another program's huge text ").repeated(600000);
    for (const Copy &copy : {
             Copy {
                 "an image", { { "image/png", QByteArray::fromHex("89504e470d0a1a0a0000000d49484452") } }, {}, false },
             Copy { "a file list", { { "text/uri-list", "file:///tmp/a%20file.txt\r\n" } }, {}, false },
             Copy { "Latin-1 text only", { { "STRING", "caf\xe9 au lait" } }, {}, false },
             Copy { "a long text in increments", { { "UTF8_STRING", longText } }, { .incremental = true }, false },
             Copy { "a huge text in large increments", { { "UTF8_STRING", hugeText } },
                 { .incremental = true, .pieceSize = 256 * 1024 }, false },
             Copy { "a huge text in large increments, its size not told", { { "UTF8_STRING", hugeText } },
                 { .incremental = true, .pieceSize = 256 * 1024, .announcesSize = false }, false },
             Copy { "a program that answers after 1.2 s", { { "UTF8_STRING", "slowly copied" } }, { .delay = 1200ms },
                 false },
             Copy { "the same text, served by another window", { { "UTF8_STRING", dictated } }, {}, false },
             Copy { "text types of its own that give nothing",
                 { { "UTF8_STRING", QByteArray() }, { "TEXT", QByteArray() } }, {}, true },
             Copy { "an empty text", { { "UTF8_STRING", "" } }, {}, true },
         }) {
        SCOPED_TRACE(copy.what);
        ASSERT_EQ(clipboard.writeText(QString::fromUtf8(dictated)), WriteOutcome::verified);
        QStringList told;
        test::X11CopyingProgram another(copy.offers, copy.answers, [&told](const QString &line) { told.append(line); });
        ASSERT_TRUE(another.start(x11()));
        ASSERT_TRUE(test::waitUntil([&]() { return !told.isEmpty(); }));
        ASSERT_EQ(told.first(), QStringLiteral("offered"));
        if (copy.servesNothing) {
            EXPECT_TRUE(test::waitUntil([&]() { return told.contains(QStringLiteral("lost")); }, silentOwnerBound))
                << "a window that serves nothing kept the clipboard";
            EXPECT_EQ(program.paste(), QString::fromUtf8(dictated));
        } else {
            // Long enough for the look after the write to have ended, the slow program's answers
            // included.
            EXPECT_FALSE(test::waitUntil([&]() { return told.contains(QStringLiteral("lost")); }, 5s))
                << "another program's copy was taken over";
        }
        // Once more than the dictated text has come, it can only be another copy: no more is read
        // (the first piece goes as the reader takes the announcement).
        if (copy.answers.incremental) {
            EXPECT_LE(another.piecesSent(), 1) << "the look read on into another program's copy";
        }
    }
}

/// What the clipboard logs, kept while this lives (and passed on as before).
class ClipboardLog
{
public:
    ClipboardLog() { s_previous = qInstallMessageHandler(&ClipboardLog::handle); }
    ~ClipboardLog()
    {
        qInstallMessageHandler(s_previous);
        s_lines.clear();
    }
    ClipboardLog(const ClipboardLog &) = delete;
    ClipboardLog &operator=(const ClipboardLog &) = delete;

    [[nodiscard]] bool contains(const QString &text) const
    {
        return std::any_of(
            s_lines.begin(), s_lines.end(), [&text](const QString &line) { return line.contains(text); });
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        s_lines.append(message);
        if (s_previous != nullptr)
            s_previous(type, context, message);
    }
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

TEST_F(DataControlClipboardWithX11, AProgramThatAnswersOneRequestAtATimeKeepsItsCopyWithReadersAheadOfTheLook)
{
    // Another program copies just after a write and answers one request at a time, each after a
    // while; two pastes ask it before the look into the lost claim does, whose questions then wait
    // their turn behind theirs.
    FakeClipboardCompositor compositor;
    ASSERT_TRUE(compositor.isRunning());
    // The bound the app runs with.
    DataControlClipboard clipboard(compositor.socketPath(), x11());
    X11Client &paste = x11Program();
    X11Client anotherPaste(x11());
    for (const std::chrono::milliseconds answerAfter : { 2000ms, 4000ms }) {
        SCOPED_TRACE(answerAfter.count());
        const ClipboardLog log;
        ASSERT_EQ(clipboard.writeText(QStringLiteral("dictated")), WriteOutcome::verified);
        QStringList told;
        test::X11CopyingProgram another({ { "UTF8_STRING", "slowly copied" } },
            { .delay = answerAfter, .oneAtATime = true }, [&](const QString &line) {
                told.append(line);
                // Before this process hears of the copy.
                if (line == QLatin1String("offered")) {
                    paste.askToPaste();
                    anotherPaste.askToPaste();
                }
            });
        ASSERT_TRUE(another.start(x11()));
        ASSERT_TRUE(test::waitUntil([&]() { return !told.isEmpty(); }));
        ASSERT_EQ(told.first(), QStringLiteral("offered"));
        const QString window = QStringLiteral("(window 0x%1)").arg(another.window(), 0, 16);
        // The look's answers come after both pastes', about four answers' time after the copy.
        EXPECT_TRUE(test::waitUntil(
            [&]() {
                return log.contains(QStringLiteral("left alone ") + window) || told.contains(QStringLiteral("lost"));
            },
            8 * answerAfter))
            << "the look into the lost claim did not end";
        EXPECT_FALSE(told.contains(QStringLiteral("lost"))) << "the slow program's copy was taken over";
        EXPECT_FALSE(log.contains(QStringLiteral("claimed again ") + window));
    }
}

TEST_F(DataControlClipboardWithX11, ACopyServedByAnotherWindowIsLookedAtAgainAndTakenBackOnceItServesNothing)
{
    // A compositor's bridge takes the X11 clipboard after a write and serves the dictated text, then
    // loses its source and gives nothing: X11 programs would paste nothing until the next copy.
    X11Client &program = x11Program();
    FakeClipboardCompositor compositor;
    ASSERT_TRUE(compositor.isRunning());
    // The bound the app runs with.
    DataControlClipboard clipboard(compositor.socketPath(), x11());
    ASSERT_EQ(clipboard.writeText(QStringLiteral("older")), WriteOutcome::verified);
    // The compositor stands still, so the look goes on for as long as this case lasts.
    compositor.freeze();
    EXPECT_EQ(clipboard.writeText(QStringLiteral("dictated")), WriteOutcome::notVerified);
    ASSERT_EQ(program.paste(), QStringLiteral("dictated"));

    X11CopyOnAThread bridge(x11(), "UTF8_STRING", "dictated", {});
    ASSERT_TRUE(bridge.claimed());
    ASSERT_TRUE(test::waitUntil([&]() { return bridge.answered("UTF8_STRING") >= 1; }, 10s))
        << "the loss was not looked into";
    bridge.setData(QByteArray());
    EXPECT_TRUE(test::waitUntil([&]() { return program.clipboardOwner() != bridge.window(); }, silentOwnerBound))
        << "the window that lost its source kept the clipboard";
    EXPECT_EQ(program.paste(), QStringLiteral("dictated"));
    compositor.thaw();
}

TEST_F(DataControlClipboardWithX11, AWriteKeepsItsBoundWhileTheXServerKeepsItFromConnecting)
{
    // The X server is held by another client when the clipboard first connects to it (as when it
    // is stopped, or starting again): connecting waits on it.
    X11Client &program = x11Program();
    FakeClipboardCompositor compositor;
    ASSERT_TRUE(compositor.isRunning());
    program.holdServer(true);
    (void)program.clipboardOwner();
    std::atomic<bool> written { false };
    std::thread holding([&]() {
        for (const auto until = std::chrono::steady_clock::now() + 12s;
             !written && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(10ms);
        program.holdServer(false);
    });
    // The bound the app runs with.
    DataControlClipboard clipboard(compositor.socketPath(), x11());
    QElapsedTimer waited;
    waited.start();
    const WriteOutcome outcome = clipboard.writeText(QStringLiteral("dictated"));
    const qint64 took = waited.elapsed();
    written = true;
    holding.join();
    EXPECT_LT(took, 6000) << "the write waited " << took << " ms";
    EXPECT_EQ(outcome, WriteOutcome::notVerified) << "the X11 side could not be checked";
    // Once connected, the text is claimed all the same.
    EXPECT_TRUE(test::waitUntil([&]() { return program.paste() == QStringLiteral("dictated"); }, 15s));
    EXPECT_EQ(clipboard.writeText(QStringLiteral("after")), WriteOutcome::verified);
    EXPECT_EQ(program.paste(), QStringLiteral("after"));
}

TEST_F(DataControlClipboardWithX11, ACopyAClipboardManagerTakesOverWhileItIsCheckedCountsAsCopied)
{
    FakeClipboardCompositor compositor;
    ASSERT_TRUE(compositor.isRunning());
    // The bound the app runs with.
    DataControlClipboard clipboard(compositor.socketPath(), x11());
    X11Client &program = x11Program();
    // It takes each copy over with its own as soon as the X server tells it of the copy, while the
    // write still checks its claim.
    test::X11ClipboardManager manager(x11());
    ASSERT_TRUE(manager.running());
    for (int copy = 1; copy <= 10; ++copy) {
        const QString text = QStringLiteral("copy %1").arg(copy);
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(clipboard.writeText(text), WriteOutcome::verified);
        EXPECT_EQ(program.paste(), text);
    }
}

TEST_F(DataControlClipboardWithX11, AnAnswerAFormerOwnerGivesLateIsNotTakenForTheNewOwners)
{
    // A window takes the clipboard after a write and answers the look's first question only after
    // its time, by when another program has copied text offered only as Latin-1 and is asked in
    // turn. The late answer lists UTF-8 text alone: taken for the other program's, it would make
    // that copy look like one that serves nothing, and the copy would be taken.
    X11Client &program = x11Program();
    FakeClipboardCompositor compositor;
    ASSERT_TRUE(compositor.isRunning());
    // The bound the app runs with.
    DataControlClipboard clipboard(compositor.socketPath(), x11());
    ASSERT_EQ(clipboard.writeText(QStringLiteral("older")), WriteOutcome::verified);
    // The compositor stands still, so the look goes on for as long as this case lasts.
    compositor.freeze();
    EXPECT_EQ(clipboard.writeText(QStringLiteral("dictated")), WriteOutcome::notVerified);
    ASSERT_EQ(program.paste(), QStringLiteral("dictated"));

    X11CopyOnAThread bridge(x11(), "UTF8_STRING", "dictated", { .held = true });
    ASSERT_TRUE(bridge.claimed());
    ASSERT_TRUE(test::waitUntil([&]() { return bridge.asked("TARGETS") == 1; }, 10s)) << "the loss was not looked into";
    X11CopyOnAThread another(x11(), "STRING", "caf\xe9", { .held = true });
    ASSERT_TRUE(another.claimed());
    // The bridge's list is late: the look asks for the text as well, a question the other program
    // gets.
    ASSERT_TRUE(test::waitUntil([&]() { return another.asked("UTF8_STRING") == 1; }, 10s));
    another.answerWaiting();
    // Once the bridge's time for its list has run out, the look turns to the other program and
    // asks for its types; the bridge answers its own question of before meanwhile.
    ASSERT_TRUE(test::waitUntil([&]() { return another.asked("TARGETS") == 1; }, silentOwnerBound));
    bridge.answerWaiting();
    test::waitUntil([]() { return false; }, 500ms);
    another.answerWaiting();
    EXPECT_FALSE(test::waitUntil([&]() { return program.clipboardOwner() != another.window(); }, 8s))
        << "the other program's copy was taken over";
    compositor.thaw();
}

TEST_F(DataControlClipboardWithX11, TimeNoAnswerCouldComeInDoesNotCountAgainstAnotherProgramsAnswer)
{
    // Another program copies just after a write, and the look into the lost claim asks it what it
    // holds; then, for longer than any owner has to answer, this process does not run or the X
    // server answers nobody (a loaded machine, a client that holds the server). The copy stays.
    X11Client &program = x11Program();
    struct Stall {
        const char *what;
        std::chrono::milliseconds answerAfter;
        bool serverHeld; // else this process does not run
    };
    for (const Stall &stall : {
             Stall { "this process does not run; the program answers meanwhile", 300ms, false },
             Stall { "this process does not run, nor the program", 4300ms, false },
             Stall { "the X server answers nobody", 500ms, true },
         }) {
        SCOPED_TRACE(stall.what);
        FakeClipboardCompositor compositor;
        ASSERT_TRUE(compositor.isRunning());
        // The bound the app runs with.
        DataControlClipboard clipboard(compositor.socketPath(), x11());
        ASSERT_EQ(clipboard.writeText(QStringLiteral("dictated")), WriteOutcome::verified);

        const X11CopyOnAThread another(x11(), "STRING", "caf\xe9", { .after = stall.answerAfter });
        ASSERT_TRUE(another.claimed());
        ASSERT_TRUE(test::waitUntil([&]() { return another.askedAnything(); }, 5s)) << "the loss was not looked into";
        if (stall.serverHeld) {
            program.holdServer(true);
            test::waitUntil([]() { return false; }, 4s);
            program.holdServer(false);
        } else {
            std::this_thread::sleep_for(4s);
        }
        EXPECT_FALSE(test::waitUntil([&]() { return program.clipboardOwner() != another.window(); }, 8s))
            << "the other program's copy was taken over";
    }
}

TEST_F(DataControlClipboardWithX11, AClaimLostWhileTheWriteReadsItsLastAnswerIsMadeAgain)
{
    X11Client &program = x11Program();
    X11Client bridge(x11());
    FakeClipboardCompositor compositor;
    ASSERT_TRUE(compositor.isRunning());
    const std::vector<int> before = x11Connections();
    // The bound the app runs with.
    DataControlClipboard clipboard(compositor.socketPath(), x11());
    ASSERT_EQ(clipboard.writeText(QStringLiteral("first")), WriteOutcome::verified);
    std::vector<int> clipboardsOwn;
    for (const int fd : x11Connections())
        if (std::find(before.begin(), before.end(), fd) == before.end())
            clipboardsOwn.push_back(fd);
    ASSERT_FALSE(clipboardsOwn.empty());
    // Once the held server lets go, it is to answer the clipboard's last check before it handles
    // the silent window's claim.
    ASSERT_TRUE(program.serveFirst(program.clipboardOwner()));

    for (int copy = 1; copy <= 3; ++copy) {
        const QString text = QStringLiteral("dictated %1").arg(copy);
        SCOPED_TRACE(text.toStdString());
        // The write's last check is answered, and a window that answers no one (a compositor's
        // bridge whose claim the X server handled late) takes the clipboard right after: both
        // reach the writer in one read. The compositor stops once the Wayland side is read back;
        // when the writer asks it for its last round trip, its X11 read-back is over. The X server
        // is then held while the compositor answers, so the writer's last check and the claim
        // both wait for it.
        compositor.freezeAfterNextRead();
        std::thread late([&]() {
            if (!compositor.awaitFrozen(10s) || !compositor.awaitRequestWhileFrozen(10s)) {
                compositor.thaw();
                return;
            }
            program.holdServer(true);
            (void)program.clipboardOwner();
            compositor.thaw();
            // The writer's check waits at the held server.
            for (const auto until = std::chrono::steady_clock::now() + 10s;
                 !anyUnread(clipboardsOwn) && std::chrono::steady_clock::now() < until;)
                std::this_thread::sleep_for(1ms);
            bridge.claimClipboard();
            program.holdServer(false);
        });
        const WriteOutcome outcome = clipboard.writeText(text);
        late.join();
        EXPECT_EQ(outcome, WriteOutcome::verified);
        EXPECT_TRUE(test::waitUntil([&]() { return program.clipboardOwner() != bridge.window(); }, silentOwnerBound))
            << "the silent window kept the clipboard";
        EXPECT_EQ(program.paste(), text);
    }
}

TEST_F(DataControlClipboardWithX11, TheX11SideGetsTheNewTextWhateverBecameOfTheWaylandCheck)
{
    X11Client &program = x11Program();
    // The bound the app runs with.
    constexpr auto bound = 2s;
    struct Failure {
        const char *what;
        bool takenOver; // another text takes the Wayland clipboard at once: the read-back gets it
        bool stuck; // the compositor answers nothing until the write has given up
        bool x11Held; // the X server answers nobody else meanwhile either
    };
    for (const Failure &failure : {
             Failure { "another text takes the Wayland clipboard", true, false, false },
             Failure { "the compositor is stuck", false, true, false },
             Failure { "the compositor is stuck and the X server answers nobody", false, true, true },
         }) {
        SCOPED_TRACE(failure.what);
        FakeClipboardCompositor compositor;
        ASSERT_TRUE(compositor.isRunning());
        DataControlClipboard clipboard(compositor.socketPath(), x11(), bound);
        ASSERT_EQ(clipboard.writeText(QStringLiteral("older")), WriteOutcome::verified);
        ASSERT_EQ(program.paste(), QStringLiteral("older"));

        if (failure.takenOver)
            compositor.replaceEachSelectionWith("someone else's");
        if (failure.stuck)
            compositor.freeze();
        if (failure.x11Held)
            program.holdServer(true);
        QElapsedTimer waited;
        waited.start();
        EXPECT_EQ(clipboard.writeText(QStringLiteral("newer")), WriteOutcome::notVerified);
        // The X11 side keeps to the write's one bound: it starts no wait of its own once that passed.
        EXPECT_LT(waited.elapsed(), 3000) << "the write waited " << waited.elapsed() << " ms";
        program.holdServer(false);
        compositor.thaw();
        // Neither the older text nor an empty clipboard, which a clipboard manager would refill
        // with the older text.
        EXPECT_EQ(program.paste(), QStringLiteral("newer")) << "X11 programs paste the new text";
    }
}

TEST_F(DataControlClipboardWithX11, AWindowThatTakesTheClipboardOnceAStoppedCompositorGoesOnIsLookedInto)
{
    X11Client &program = x11Program();
    X11Client bridge(x11());
    for (const bool claimsBeforeItGoesOn : { true, false }) {
        SCOPED_TRACE(claimsBeforeItGoesOn ? "claimed while the compositor stands" : "claimed as it goes on");
        FakeClipboardCompositor compositor;
        ASSERT_TRUE(compositor.isRunning());
        // The bound the app runs with.
        DataControlClipboard clipboard(compositor.socketPath(), x11());
        ASSERT_EQ(clipboard.writeText(QStringLiteral("older")), WriteOutcome::verified);

        // The compositor stands still for longer than the write waits; the X11 claim completes
        // meanwhile, unchecked.
        compositor.freeze();
        EXPECT_EQ(clipboard.writeText(QStringLiteral("newer")), WriteOutcome::notVerified);
        ASSERT_EQ(program.paste(), QStringLiteral("newer"));
        // Once it goes on, the compositor's bridge (kwin's, for the selection it now gets to)
        // takes the X11 clipboard and answers no one.
        if (claimsBeforeItGoesOn)
            bridge.takeClipboard();
        compositor.thaw();
        if (!claimsBeforeItGoesOn)
            bridge.takeClipboard();
        EXPECT_TRUE(test::waitUntil([&]() { return program.clipboardOwner() != bridge.window(); }, silentOwnerBound))
            << "the silent window kept the clipboard";
        EXPECT_EQ(program.paste(), QStringLiteral("newer"));
    }
}

/// What `wl-paste` gets, with this process's event loop serving the clipboard meanwhile.
QString wlPaste(WaylandCompositor &compositor)
{
    QProcess paste;
    paste.setProcessEnvironment(compositor.clientEnvironment(QStringLiteral("wayland")));
    test::endWithTheTest(paste);
    paste.start(QStringLiteral("wl-paste"), { QStringLiteral("--no-newline") });
    if (!test::waitUntil([&]() { return paste.state() == QProcess::NotRunning; }, 15s)) {
        paste.kill();
        paste.waitForFinished(5000);
        return QStringLiteral("(wl-paste did not finish)");
    }
    return QString::fromUtf8(paste.readAllStandardOutput());
}

struct Desktop {
    const char *name;
    WaylandCompositor::Kind kind;
    Access access;
};

void PrintTo(const Desktop &desktop, std::ostream *out)
{
    *out << desktop.name;
}

class DataControlClipboardOn : public testing::TestWithParam<Desktop>
{
};

TEST_P(DataControlClipboardOn, TheLastTextWrittenIsServedUntilAnotherProgramTakesTheClipboard)
{
    const Desktop &desktop = GetParam();
    if (QStandardPaths::findExecutable(QStringLiteral("wl-paste")).isEmpty())
        GTEST_SKIP() << "wl-paste is not installed (scripts/install-deps installs wl-clipboard)";
    QString whyNot;
    const auto compositor = WaylandCompositor::start(desktop.kind, whyNot);
    if (!compositor)
        GTEST_SKIP() << desktop.name << " cannot run here: " << qPrintable(whyNot);

    DataControlClipboard clipboard(compositor->socketPath(), compositor->x11Display());
    // A compositor that has just started may answer its first round trip later than a write's
    // bound on a loaded machine; the app asks again at each write, and so does the test.
    test::waitUntil([&]() { return clipboard.access() != Access::none; }, 15s);
    ASSERT_EQ(clipboard.access(), desktop.access);
    if (desktop.access != Access::background) {
        EXPECT_EQ(clipboard.writeText(QStringLiteral("text")), WriteOutcome::unavailable);
        return;
    }

    const QString first = QStringLiteral("first \u2014 \u00e9\u00e8 \U0001F44B");
    ASSERT_EQ(clipboard.writeText(first), WriteOutcome::verified);
    EXPECT_EQ(wlPaste(*compositor), first);
    // A newer text replaces the older one at once, from the same connection.
    ASSERT_EQ(clipboard.writeText(QStringLiteral("second")), WriteOutcome::verified);
    EXPECT_EQ(wlPaste(*compositor), QStringLiteral("second"));
    EXPECT_EQ(clipboard.writeText(QString()), WriteOutcome::verified) << "clearing leaves the empty text";
    EXPECT_EQ(wlPaste(*compositor), QString());

    // Another program takes the clipboard: its text stays, and a later write here still works.
    {
        DataControlClipboard other(compositor->socketPath(), compositor->x11Display());
        ASSERT_EQ(other.writeText(QStringLiteral("from another program")), WriteOutcome::verified);
        EXPECT_EQ(wlPaste(*compositor), QStringLiteral("from another program"));
    }
    ASSERT_EQ(clipboard.writeText(QStringLiteral("third")), WriteOutcome::verified);
    EXPECT_EQ(wlPaste(*compositor), QStringLiteral("third"));
}

INSTANTIATE_TEST_SUITE_P(Desktops, DataControlClipboardOn,
    testing::Values(Desktop { "weston", WaylandCompositor::Kind::weston, Access::focusOnly },
        Desktop { "kwin", WaylandCompositor::Kind::kwin, Access::background }),
    [](const testing::TestParamInfo<Desktop> &info) { return std::string(info.param.name); });

/// kwin, which offers the clipboard-tool protocol; null (the test skipped) where it cannot run.
std::unique_ptr<WaylandCompositor> startKwin(QString &whyNot)
{
    return WaylandCompositor::start(WaylandCompositor::Kind::kwin, whyNot);
}

/// A program that pastes through the clipboard-tool protocol: it asks for the text the clipboard
/// holds now and gets a pipe to read it from, at its own pace.
class Paster
{
public:
    explicit Paster(const QByteArray &socket)
        : m_display(wl_display_connect(socket.constData()))
    {
        if (m_display == nullptr)
            return;
        wl_registry *registry = wl_display_get_registry(m_display);
        wl_registry_add_listener(registry, &registryListener, this);
        wl_display_roundtrip(m_display);
        wl_registry_destroy(registry);
        if (m_manager == nullptr || m_seat == nullptr)
            return;
        m_device = P::getDevice(m_manager, m_seat);
        P::addListener(m_device, deviceListener, this);
        wl_display_roundtrip(m_display);
    }
    ~Paster()
    {
        for (int fd : m_pipes)
            ::close(fd);
        for (wl_proxy *offer : m_offers)
            P::destroyOffer(offer);
        if (m_device != nullptr)
            P::destroyDevice(m_device);
        if (m_manager != nullptr)
            P::destroyManager(m_manager);
        if (m_seat != nullptr)
            wl_seat_destroy(m_seat);
        if (m_display != nullptr)
            wl_display_disconnect(m_display);
    }
    Paster(const Paster &) = delete;
    Paster &operator=(const Paster &) = delete;

    /// Asks for the clipboard's text; the read end of its pipe, or -1.
    int ask()
    {
        int ends[2];
        if (m_selection == nullptr || ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return -1;
        P::receive(m_selection, "text/plain;charset=utf-8", ends[1]);
        wl_display_flush(m_display);
        ::close(ends[1]);
        m_pipes.push_back(ends[0]);
        return ends[0];
    }

private:
    static void onGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
    {
        auto *self = static_cast<Paster *>(data);
        if (std::strcmp(interface, wl_seat_interface.name) == 0)
            self->m_seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        else if (std::strcmp(interface, P::managerName) == 0)
            self->m_manager = static_cast<wl_proxy *>(wl_registry_bind(registry, name, &P::managerInterface, 1));
    }
    static void onGlobalRemoved(void *, wl_registry *, uint32_t) { }
    static void onDataOffer(void *data, wl_proxy *, wl_proxy *offer)
    {
        static constexpr P::OfferListener ignoreTypes { [](void *, wl_proxy *, const char *) {} };
        P::addListener(offer, ignoreTypes, nullptr);
        static_cast<Paster *>(data)->m_offers.push_back(offer);
    }
    static void onSelection(void *data, wl_proxy *, wl_proxy *offer)
    {
        static_cast<Paster *>(data)->m_selection = offer;
    }
    static void onFinished(void *, wl_proxy *) { }
    static void onPrimarySelection(void *, wl_proxy *, wl_proxy *) { }

    static constexpr wl_registry_listener registryListener { &Paster::onGlobal, &Paster::onGlobalRemoved };
    static constexpr P::DeviceListener deviceListener { &Paster::onDataOffer, &Paster::onSelection, &Paster::onFinished,
        &Paster::onPrimarySelection };

    wl_display *m_display;
    wl_seat *m_seat = nullptr;
    wl_proxy *m_manager = nullptr;
    wl_proxy *m_device = nullptr;
    wl_proxy *m_selection = nullptr;
    /// Every offer the compositor introduced, to be let go at the end.
    std::vector<wl_proxy *> m_offers;
    std::vector<int> m_pipes;
};

short pollFor(int fd, short events)
{
    pollfd one { fd, events, 0 };
    return ::poll(&one, 1, 0) > 0 ? one.revents : short(0);
}

/// Reads what is there now; true at the end of the text (the writer closed its end).
bool readAvailable(int fd, QByteArray &into)
{
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            into.append(chunk, n);
            continue;
        }
        return n == 0;
    }
}

TEST(DataControlClipboardOnKwin, APasteThatNeverReadsIsEndedAfterFiveSecondsAndANewerCopyEndsNone)
{
    QString whyNot;
    const auto compositor = startKwin(whyNot);
    if (!compositor)
        GTEST_SKIP() << "kwin cannot run here: " << qPrintable(whyNot);
    DataControlClipboard clipboard(compositor->socketPath(), QByteArray());
    // Far larger than a pipe holds: a reader that takes nothing stops the transfer at once.
    const QString older = QStringLiteral("older text \u00e9 ").repeated(80000);
    ASSERT_EQ(clipboard.writeText(older), WriteOutcome::verified);

    Paster paster(compositor->socketPath());
    std::vector<int> idle;
    for (int i = 0; i < 5; ++i)
        idle.push_back(paster.ask());
    const int slow = paster.ask();
    ASSERT_TRUE(std::none_of(idle.begin(), idle.end(), [](int fd) { return fd < 0; }) && slow >= 0);
    // Each transfer has begun: the first part waits in every pipe.
    std::vector<int> all = idle;
    all.push_back(slow);
    ASSERT_TRUE(test::waitUntil(
        [&]() { return std::all_of(all.begin(), all.end(), [](int fd) { return pollFor(fd, POLLIN) != 0; }); }, 15s));

    ASSERT_EQ(clipboard.writeText(QStringLiteral("newer")), WriteOutcome::verified);
    for (int fd : idle)
        EXPECT_EQ(pollFor(fd, POLLHUP), 0) << "a newer copy must not end the pastes of the older text";
    QByteArray pasted;
    ASSERT_TRUE(test::waitUntil([&]() { return readAvailable(slow, pasted); }, 15s));
    EXPECT_EQ(pasted, older.toUtf8()) << "a paste of the older text runs to its end";

    // The pastes that read nothing are ended: their pipes are closed on this side, and with them
    // goes the older text they held.
    EXPECT_TRUE(test::waitUntil(
        [&]() { return std::all_of(idle.begin(), idle.end(), [](int fd) { return pollFor(fd, POLLHUP) != 0; }); },
        20s));
    for (int fd : idle) {
        QByteArray part;
        readAvailable(fd, part);
        EXPECT_LT(part.size(), older.toUtf8().size());
    }
}

TEST(DataControlClipboardOnKwin, AStuckCompositorHoldsAWriteNoLongerThanItsBound)
{
    QString whyNot;
    const auto compositor = startKwin(whyNot);
    if (!compositor)
        GTEST_SKIP() << "kwin cannot run here: " << qPrintable(whyNot);
    // The bound the app runs with.
    DataControlClipboard clipboard(compositor->socketPath(), compositor->x11Display());
    ASSERT_EQ(clipboard.writeText(QStringLiteral("before")), WriteOutcome::verified);

    compositor->freeze();
    QElapsedTimer waited;
    waited.start();
    EXPECT_EQ(clipboard.writeText(QStringLiteral("while stuck")), WriteOutcome::notVerified);
    EXPECT_LT(waited.elapsed(), 10000) << "the write waited " << waited.elapsed() << " ms";
    compositor->thaw();
    EXPECT_EQ(clipboard.writeText(QStringLiteral("after")), WriteOutcome::verified);
    EXPECT_EQ(wlPaste(*compositor), QStringLiteral("after"));
}

} // namespace
} // namespace quorvane::platform
