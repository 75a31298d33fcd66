// A small client for the clipboard tests, on X11 or Wayland (whatever QT_QPA_PLATFORM says).
// "hold-focus" shows a window, takes the input focus and answers "focus?" and "read" on stdin
// ("read TAG" answers "clipboard TAG:TEXT", so that a late answer is never taken for another);
// ("read-data TAG FORMAT" answers "data TAG:HEX", the clipboard's data of that format in hex);
// "write [--no-wayland-clipboard] [--own-window] [--fresh-time] TEXT" puts TEXT on the clipboard the
// way the app does, says "written" or "refused" as the app would count it, and keeps serving it
// until stdin closes; each further "write TEXT" line copies again from the same process.
// "--no-wayland-clipboard" leaves out the compositor's clipboard protocol, as on a desktop that
// offers none; "--own-window" first shows a window of the writer's own and waits for it to have
// the focus (the writes otherwise come from the background, as dictations do); "--fresh-time"
// stamps each X11 copy with the server's present time, as a person's copy carries the time of
// the key press that made it. "keep" is a clipboard manager (on Wayland through that protocol, on
// X11 through Qt's clipboard): it reads each text another program copies ("seen TEXT") and puts
// the last one back whenever the clipboard goes empty ("restored TEXT"). "x11-keep" is an X11
// clipboard manager that takes each new text over with its own copy at once
// (`X11ClipboardManager`); it says "ready". "x11-copy [--delay MS] [--one-at-a-time] [--incremental]
// [--paste-after MS] [--when-told] TYPE DATA..." copies as another X11 program (`X11CopyingProgram`):
// DATA is text, or bytes written "hex:..."; "--one-at-a-time" answers one request at a time, each
// MS after the one before; "--paste-after MS" has a program of its own paste the copy MS after it
// was made (at once for 0, before any other reader is told of the copy); "--when-told" copies once
// a line "copy" comes. It says "offered 0x..." (its window) once it owns the clipboard and "lost"
// when another window takes it. "read" prints the clipboard's text once ("clipboard:TEXT") without a window. "hud"
// starts a dictation with the app's recording panel over fakes and says "hud hidden", "hud took
// the focus" or "hud shown" (shown, and no focus within a few seconds).
#include "Quorvane/dictation/AudioLevelMeter.h"
#include "Quorvane/dictation/ClipboardPasteboard.h"
#include "Quorvane/shell/RecordingHUDWindow.h"
#include "platform/linux/DataControlClipboard.h"
#include "platform/linux/DataControlProtocol.h"
#include "platform/linux/QtScreens.h"
#include "tests/Quorvane/dictation/DictationFakes.h"
#include "tests/support/RunTask.h"
#include "tests/support/X11ClipboardManager.h"
#include "tests/support/X11CopyingProgram.h"
#include "tests/support/XcbHelpers.h"
#include "tests/tools/LineCommands.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

using quorvane::test::readCommands;
using quorvane::test::say;

namespace {

namespace P = quorvane::platform::DataControlProtocol;

/// Runs until standard input ends or says "quit".
int runUntilInputEnds(QApplication &app)
{
    readCommands(app, [](const QByteArray &line) {
        if (line == "quit")
            QCoreApplication::quit();
    });
    return app.exec();
}

/// A clipboard manager of its own on the compositor's clipboard-tool protocol, like those that
/// refill an emptied clipboard with the last text. Its own texts carry a private type, so that it
/// never takes them for another program's.
class ClipboardKeeper
{
public:
    ~ClipboardKeeper()
    {
        if (m_display != nullptr)
            wl_display_disconnect(m_display);
    }

    bool start(QObject *parent)
    {
        m_display = wl_display_connect(nullptr);
        if (m_display == nullptr)
            return false;
        wl_registry *registry = wl_display_get_registry(m_display);
        wl_registry_add_listener(registry, &registryListener, this);
        wl_display_roundtrip(m_display);
        if (m_manager == nullptr || m_seat == nullptr)
            return false;
        m_device = P::getDevice(m_manager, m_seat);
        P::addListener(m_device, deviceListener, this);
        wl_display_roundtrip(m_display);
        auto *notifier = new QSocketNotifier(wl_display_get_fd(m_display), QSocketNotifier::Read, parent);
        QObject::connect(notifier, &QSocketNotifier::activated, parent, [this]() {
            if (wl_display_dispatch(m_display) < 0)
                QCoreApplication::exit(1);
            wl_display_flush(m_display);
        });
        return true;
    }

private:
    static constexpr char ownType[] = "application/x-quorvane-clipboard-tool";
    static constexpr char textType[] = "text/plain;charset=utf-8";

    void onSelection(wl_proxy *offer)
    {
        if (offer == nullptr) {
            if (!m_last.isNull()) {
                setOwn(m_last);
                say(QStringLiteral("restored ") + QString::fromUtf8(m_last));
            }
            return;
        }
        const std::vector<QByteArray> &types = m_types[offer];
        if (std::find(types.begin(), types.end(), QByteArray(ownType)) != types.end())
            return;
        if (std::find(types.begin(), types.end(), QByteArray(textType)) != types.end()) {
            m_last = read(offer);
            say(QStringLiteral("seen ") + QString::fromUtf8(m_last));
        }
    }

    /// The offer's text, read at once (the program that copied it serves it).
    QByteArray read(wl_proxy *offer)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return m_last;
        P::receive(offer, textType, ends[1]);
        wl_display_flush(m_display);
        ::close(ends[1]);
        QByteArray text("");
        char chunk[4096];
        pollfd readable { ends[0], POLLIN, 0 };
        while (::poll(&readable, 1, 2000) > 0) {
            const ssize_t n = ::read(ends[0], chunk, sizeof chunk);
            if (n <= 0)
                break;
            text.append(chunk, n);
        }
        ::close(ends[0]);
        return text;
    }

    void setOwn(const QByteArray &text)
    {
        if (m_source != nullptr)
            P::destroySource(m_source);
        m_served = text;
        m_source = P::createSource(m_manager);
        P::addListener(m_source, sourceListener, this);
        P::offer(m_source, textType);
        P::offer(m_source, ownType);
        P::setSelection(m_device, m_source);
        wl_display_flush(m_display);
    }

    static void onGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
    {
        auto *self = static_cast<ClipboardKeeper *>(data);
        if (self->m_seat == nullptr && std::strcmp(interface, wl_seat_interface.name) == 0)
            self->m_seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        else if (self->m_manager == nullptr && std::strcmp(interface, P::managerName) == 0)
            self->m_manager = static_cast<wl_proxy *>(wl_registry_bind(registry, name, &P::managerInterface, 1));
    }
    static void onGlobalRemoved(void *, wl_registry *, uint32_t) { }
    static void onDataOffer(void *data, wl_proxy *, wl_proxy *offer)
    {
        static_cast<ClipboardKeeper *>(data)->m_types[offer];
        P::addListener(offer, offerListener, data);
    }
    static void onOffer(void *data, wl_proxy *offer, const char *type)
    {
        static_cast<ClipboardKeeper *>(data)->m_types[offer].emplace_back(type);
    }
    static void onSelectionEvent(void *data, wl_proxy *, wl_proxy *offer)
    {
        auto *self = static_cast<ClipboardKeeper *>(data);
        self->onSelection(offer);
        // Offers that are no longer the selection are of no further use.
        for (auto it = self->m_types.begin(); it != self->m_types.end();) {
            if (it->first != offer) {
                P::destroyOffer(it->first);
                it = self->m_types.erase(it);
            } else {
                ++it;
            }
        }
    }
    static void onFinished(void *, wl_proxy *) { QCoreApplication::exit(1); }
    static void onPrimarySelection(void *, wl_proxy *, wl_proxy *) { }
    static void onSend(void *data, wl_proxy *, const char *, int32_t fd)
    {
        const QByteArray &text = static_cast<ClipboardKeeper *>(data)->m_served;
        (void)!::write(fd, text.constData(), size_t(text.size()));
        ::close(fd);
    }
    static void onCancelled(void *, wl_proxy *) { }

    static constexpr wl_registry_listener registryListener { &ClipboardKeeper::onGlobal,
        &ClipboardKeeper::onGlobalRemoved };
    static constexpr P::DeviceListener deviceListener { &ClipboardKeeper::onDataOffer,
        &ClipboardKeeper::onSelectionEvent, &ClipboardKeeper::onFinished, &ClipboardKeeper::onPrimarySelection };
    static constexpr P::OfferListener offerListener { &ClipboardKeeper::onOffer };
    static constexpr P::SourceListener sourceListener { &ClipboardKeeper::onSend, &ClipboardKeeper::onCancelled };

    wl_display *m_display = nullptr;
    wl_seat *m_seat = nullptr;
    wl_proxy *m_manager = nullptr;
    wl_proxy *m_device = nullptr;
    wl_proxy *m_source = nullptr;
    QByteArray m_served;
    QByteArray m_last;
    std::map<wl_proxy *, std::vector<QByteArray>> m_types;
};

/// Brings the time Qt stamps its next X11 clipboard claim with (the time of the last event it
/// handled) up to the server's present time, as a key press would: a zero-length append to a
/// property of the root window makes the server send a note stamped with its present time, and Qt
/// takes the time of each such note it handles. Without it the claim carries the time of whatever
/// this program handled last, which may come before another program's newer claim, and the X server
/// ignores a claim older than the clipboard's present owner's.
bool takeFreshServerTime()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr)
        return false;
    xcb_connection_t *connection = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    static constexpr char name[] = "_QUORVANE_HELPER_TIME";
    xcb_intern_atom_reply_t *reply
        = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    if (reply == nullptr)
        return false;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);

    class NoteSeen : public QAbstractNativeEventFilter
    {
    public:
        NoteSeen(xcb_window_t root, xcb_atom_t atom)
            : m_root(root)
            , m_atom(atom)
        { }
        // Qt handles the event (and takes its time) right after the filters let it through.
        bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
        {
            const auto *event = static_cast<const xcb_generic_event_t *>(message);
            if (type == "xcb_generic_event_t" && (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                const auto *note = static_cast<const xcb_property_notify_event_t *>(message);
                seen = seen || (note->window == m_root && note->atom == m_atom);
            }
            return false;
        }
        bool seen = false;

    private:
        xcb_window_t m_root;
        xcb_atom_t m_atom;
    } filter(root, atom);
    qApp->installNativeEventFilter(&filter);
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, root, atom, XCB_ATOM_INTEGER, 32, 0, nullptr);
    xcb_flush(connection);
    const bool seen = quorvane::test::waitUntil([&filter]() { return filter.seen; }, std::chrono::seconds(5));
    qApp->removeNativeEventFilter(&filter);
    return seen;
}

/// A clipboard manager of X11 programs, on Qt's clipboard: it reads each text another program
/// copies and puts the last one back whenever the clipboard goes empty.
void keepX11Clipboard(QApplication &app)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    auto last = std::make_shared<std::optional<QString>>();
    QObject::connect(clipboard, &QClipboard::changed, &app, [clipboard, last](QClipboard::Mode mode) {
        if (mode != QClipboard::Clipboard || clipboard->ownsClipboard())
            return;
        const QMimeData *data = clipboard->mimeData(QClipboard::Clipboard);
        if (data == nullptr || data->formats().isEmpty()) {
            if (*last) {
                clipboard->setText(**last, QClipboard::Clipboard);
                say(QStringLiteral("restored ") + **last);
            }
            return;
        }
        *last = data->text();
        say(QStringLiteral("seen ") + **last);
    });
}

/// A dictation starts (over fakes) with the app's recording panel as the app builds it on this
/// display platform; says what became of the panel and of the focus.
int showRecordingPanel(QApplication &app)
{
    using namespace quorvane;
    test::OrchestratorFakes fakes;
    DictationOrchestrator orchestrator(fakes.dependencies());
    if (!orchestrator.start().hasValue())
        return 1;
    AudioLevelMeter meter;
    platform::QtScreens screens;
    RecordingHUDWindow hud({ &orchestrator, &meter, &fakes.time, &fakes.time, []() { return true; } }, screens, nullptr,
        RecordingHUDWindow::showsPanelOn(QGuiApplication::platformName()));
    hud.installIfNeeded();
    fakes.keys.press();
    fakes.time.advance(platform::Duration { 0 });
    if (!std::holds_alternative<DictationOrchestrator::Recording>(orchestrator.state()))
        return 1;
    if (!hud.panel()->isVisible()) {
        say(QStringLiteral("hud hidden"));
    } else {
        const bool focused
            = test::waitUntil([]() { return QGuiApplication::focusWindow() != nullptr; }, std::chrono::seconds(3));
        say(focused ? QStringLiteral("hud took the focus") : QStringLiteral("hud shown"));
    }
    return runUntilInputEnds(app);
}

/// An X11 program that pastes, on a connection of its own: it asks the clipboard's owner for its
/// text as UTF-8 and takes the answer when it comes.
class X11Paste
{
public:
    X11Paste()
        : m_connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_connection) != 0)
            return;
        m_window = quorvane::test::createInputWindow(m_connection, 0);
        m_clipboard = quorvane::test::internAtom(m_connection, "CLIPBOARD");
        m_utf8 = quorvane::test::internAtom(m_connection, "UTF8_STRING");
        m_property = quorvane::test::internAtom(m_connection, "_QUORVANE_TEST_PASTE");
        m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this]() {
            quorvane::test::handleEvents(m_connection, [this](const xcb_generic_event_t &event) {
                if ((event.response_type & 0x7f) == XCB_SELECTION_NOTIFY)
                    std::free(xcb_get_property_reply(m_connection,
                        xcb_get_property(m_connection, 1, m_window, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
                        nullptr));
            });
        });
    }
    ~X11Paste()
    {
        m_notifier.reset();
        xcb_disconnect(m_connection);
    }
    X11Paste(const X11Paste &) = delete;
    X11Paste &operator=(const X11Paste &) = delete;

    void ask()
    {
        xcb_convert_selection(m_connection, m_window, m_clipboard, m_utf8, m_property, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
    }

private:
    xcb_connection_t *m_connection;
    xcb_window_t m_window = XCB_WINDOW_NONE;
    xcb_atom_t m_clipboard = XCB_ATOM_NONE;
    xcb_atom_t m_utf8 = XCB_ATOM_NONE;
    xcb_atom_t m_property = XCB_ATOM_NONE;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

/// Copies as another X11 program would: `arguments` are the options, then pairs of a type and its
/// data.
int copyOnX11(QApplication &app, QStringList arguments)
{
    quorvane::test::X11CopyingProgram::Answers answers;
    std::optional<std::chrono::milliseconds> pasteAfter;
    bool whenTold = false;
    while (!arguments.isEmpty() && arguments.first().startsWith(QLatin1String("--"))) {
        const QString option = arguments.takeFirst();
        if (option == QLatin1String("--delay") && !arguments.isEmpty())
            answers.delay = std::chrono::milliseconds(arguments.takeFirst().toInt());
        else if (option == QLatin1String("--one-at-a-time"))
            answers.oneAtATime = true;
        else if (option == QLatin1String("--incremental"))
            answers.incremental = true;
        else if (option == QLatin1String("--paste-after") && !arguments.isEmpty())
            pasteAfter = std::chrono::milliseconds(arguments.takeFirst().toInt());
        else if (option == QLatin1String("--when-told"))
            whenTold = true;
    }
    std::vector<quorvane::test::X11CopyingProgram::Offer> offers;
    for (qsizetype i = 0; i + 1 < arguments.size(); i += 2) {
        const QString &data = arguments.at(i + 1);
        offers.push_back({ arguments.at(i).toUtf8(),
            data.startsWith(QLatin1String("hex:")) ? QByteArray::fromHex(data.mid(4).toLatin1()) : data.toUtf8() });
    }
    std::optional<X11Paste> paste;
    if (pasteAfter)
        paste.emplace();
    // "offered" names the window that copied, so that a test can tell it from others.
    const quorvane::test::X11CopyingProgram *copying = nullptr;
    quorvane::test::X11CopyingProgram program(
        std::move(offers), answers, [&copying, &paste, pasteAfter](const QString &line) {
            if (line == QLatin1String("offered") && paste) {
                if (pasteAfter->count() == 0)
                    paste->ask();
                else
                    QTimer::singleShot(*pasteAfter, [&paste]() { paste->ask(); });
            }
            say(line == QLatin1String("offered") && copying != nullptr
                    ? QStringLiteral("offered 0x%1").arg(copying->window(), 0, 16)
                    : line);
        });
    copying = &program;
    const auto copy = [&program]() {
        if (!program.start()) {
            std::fprintf(stderr, "no X11 display\n");
            QCoreApplication::exit(1);
        }
    };
    if (!whenTold)
        copy();
    readCommands(app, [&copy, whenTold](const QByteArray &line) {
        if (line == "copy" && whenTold)
            copy();
        else if (line == "quit")
            QCoreApplication::quit();
    });
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() >= 2 && arguments.at(1) == QLatin1String("hold-focus")) {
        QWidget window;
        window.setWindowTitle(QStringLiteral("focus holder"));
        window.resize(200, 100);
        window.show();
        window.activateWindow();
        QObject::connect(&app, &QGuiApplication::focusWindowChanged, &app, [&window](QWindow *focus) {
            if (focus && focus == window.windowHandle())
                say(QStringLiteral("focused"));
        });
        readCommands(app, [&window](const QByteArray &line) {
            if (line == "focus?")
                say(QGuiApplication::focusWindow() == window.windowHandle() ? QStringLiteral("focus yes")
                                                                            : QStringLiteral("focus no"));
            else if (line == "read")
                say(QStringLiteral("clipboard:") + QGuiApplication::clipboard()->text(QClipboard::Clipboard));
            else if (line.startsWith("read-data ")) {
                const QList<QByteArray> words = line.split(' ');
                const QMimeData *data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
                say(QStringLiteral("data %1:").arg(QString::fromUtf8(words.value(1)))
                    + QString::fromLatin1(
                        data != nullptr ? data->data(QString::fromUtf8(words.value(2))).toHex() : QByteArray()));
            } else if (line.startsWith("read "))
                say(QStringLiteral("clipboard %1:").arg(QString::fromUtf8(line.mid(5)))
                    + QGuiApplication::clipboard()->text(QClipboard::Clipboard));
            else if (line == "quit")
                QCoreApplication::quit();
        });
        return app.exec();
    }
    if (arguments.size() >= 3 && arguments.at(1) == QLatin1String("write")) {
        const QStringList options = arguments.mid(2, arguments.size() - 3);
        quorvane::platform::DataControlClipboard wayland;
        quorvane::ClipboardPasteboard pasteboard(
            options.contains(QLatin1String("--no-wayland-clipboard")) ? nullptr : &wayland,
            quorvane::ClipboardPasteboard::qtReadBackOn(QGuiApplication::platformName()));
        QWidget window;
        if (options.contains(QLatin1String("--own-window"))) {
            window.setWindowTitle(QStringLiteral("writer"));
            window.resize(200, 100);
            window.show();
            window.activateWindow();
            if (!quorvane::test::waitUntil(
                    [&window]() { return QGuiApplication::focusWindow() == window.windowHandle(); },
                    std::chrono::seconds(20)))
                say(QStringLiteral("no focus"));
        }
        const bool freshTime = options.contains(QLatin1String("--fresh-time"));
        auto write = [&pasteboard, freshTime](const QString &text) {
            if (freshTime && !takeFreshServerTime())
                std::fprintf(stderr, "no fresh time from the X server\n");
            say(pasteboard.writeText(text) ? QStringLiteral("written") : QStringLiteral("refused"));
        };
        write(arguments.last());
        readCommands(app, [&write](const QByteArray &line) {
            if (line.startsWith("write "))
                write(QString::fromUtf8(line.mid(6)));
            else if (line == "quit")
                QCoreApplication::quit();
        });
        return app.exec();
    }
    if (arguments.size() == 2 && arguments.at(1) == QLatin1String("hud"))
        return showRecordingPanel(app);
    if (arguments.size() == 2 && arguments.at(1) == QLatin1String("keep")) {
        ClipboardKeeper keeper;
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            keepX11Clipboard(app);
        } else if (!keeper.start(&app)) {
            std::fprintf(stderr, "no compositor with the clipboard-tool protocol\n");
            return 1;
        }
        say(QStringLiteral("ready"));
        return runUntilInputEnds(app);
    }
    if (arguments.size() >= 4 && arguments.at(1) == QLatin1String("x11-copy"))
        return copyOnX11(app, arguments.mid(2));
    if (arguments.size() == 2 && arguments.at(1) == QLatin1String("x11-keep")) {
        quorvane::test::X11ClipboardManager manager(qgetenv("DISPLAY"));
        if (!manager.running()) {
            std::fprintf(stderr, "no X11 display\n");
            return 1;
        }
        say(QStringLiteral("ready"));
        return runUntilInputEnds(app);
    }
    if (arguments.size() == 2 && arguments.at(1) == QLatin1String("read")) {
        say(QStringLiteral("clipboard:") + QGuiApplication::clipboard()->text(QClipboard::Clipboard));
        return 0;
    }
    std::fprintf(stderr,
        "usage: %s hold-focus | write [--no-wayland-clipboard] [--own-window] [--fresh-time] TEXT | keep | x11-keep "
        "| x11-copy [--delay MS] [--one-at-a-time] [--incremental] [--paste-after MS] [--when-told] TYPE DATA... "
        "| read | hud\n",
        argv[0]);
    return 2;
}
