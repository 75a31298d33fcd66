#include "tests/support/WindowManagerDesktop.h"

#include "tests/support/EndsWithTheTest.h"
#include "tests/support/RunTask.h"

#include "platform/linux/XcbPointer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QStandardPaths>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <poll.h>

namespace quorvane::test {

using namespace std::chrono_literals;

namespace {

struct Disconnect {
    void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
};

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const platform::XcbPointer<xcb_intern_atom_reply_t> reply { xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name), nullptr) };
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace

WindowManagerDesktop::~WindowManagerDesktop()
{
    if (m_manager.state() == QProcess::NotRunning)
        return;
    m_manager.terminate();
    if (!m_manager.waitForFinished(5000))
        m_manager.kill();
    m_manager.waitForFinished(5000);
}

QString WindowManagerDesktop::missingTools()
{
    if (!XvfbDisplay::isAvailable() || QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
        return QStringLiteral("Xvfb and openbox are not installed (scripts/install-deps installs them)");
    return {};
}

bool WindowManagerDesktop::start(QSize size, QString &whyNot)
{
    if (whyNot = missingTools(); !whyNot.isEmpty())
        return false;
    if (!m_runtime.isValid() || !m_display.start(size)) {
        whyNot = QStringLiteral("no X server could be started");
        return false;
    }
    // The window manager says it is ready by running its start-up command.
    const QString ready = m_runtime.filePath(QStringLiteral("window-manager-ready"));
    QProcessEnvironment manager = environment();
    manager.remove(marker);
    m_manager.setProcessEnvironment(manager);
    endWithTheTest(m_manager);
    m_manager.start(QStandardPaths::findExecutable(QStringLiteral("openbox")),
        { QStringLiteral("--sm-disable"), QStringLiteral("--startup"), QStringLiteral("touch ") + ready });
    if (waitUntil([&]() { return QFile::exists(ready) || m_manager.state() == QProcess::NotRunning; }, 90s)
        && QFile::exists(ready))
        return true;
    whyNot = QStringLiteral("the window manager did not start: %1")
                 .arg(QString::fromUtf8(m_manager.readAllStandardError()));
    return false;
}

QProcessEnvironment WindowManagerDesktop::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display.name());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(screenDisplay);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(marker, QStringLiteral("1"));
    return environment;
}

bool WindowManagerDesktop::caughtUp()
{
    // What the toolkit asked reaches the X server first: its requests wait in its connection.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11)
        return false;
    std::free(xcb_get_input_focus_reply(x11->connection(), xcb_get_input_focus(x11->connection()), nullptr));

    int screenNumber = 0;
    const std::unique_ptr<xcb_connection_t, Disconnect> own { xcb_connect(nullptr, &screenNumber) };
    xcb_connection_t *connection = own.get();
    if (xcb_connection_has_error(connection))
        return false;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0)
        return false;
    const xcb_window_t root = screens.data->root;
    // The question: the frame a window never shown would get. The window manager answers it in the
    // window's "_NET_FRAME_EXTENTS", after everything the X server sent it before.
    const xcb_window_t window = xcb_generate_id(connection);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
        XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    const xcb_atom_t extents = atom(connection, "_NET_FRAME_EXTENTS");
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
        reinterpret_cast<const char *>(&message));
    xcb_flush(connection);
    const QDeadlineTimer deadline(30s);
    bool answered = false;
    while (!answered && !deadline.hasExpired() && !xcb_connection_has_error(connection)) {
        while (const platform::XcbPointer<xcb_generic_event_t> event { xcb_poll_for_event(connection) }) {
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                const auto *change = reinterpret_cast<const xcb_property_notify_event_t *>(event.get());
                answered = answered || (change->window == window && change->atom == extents);
            }
        }
        if (answered)
            break;
        pollfd descriptor { xcb_get_file_descriptor(connection), POLLIN, 0 };
        ::poll(&descriptor, 1, int(deadline.remainingTime()));
    }
    xcb_destroy_window(connection, window);
    xcb_flush(connection);
    return answered;
}

bool WindowManagerDesktop::runsUnderOne()
{
    return qEnvironmentVariable(qPrintable(marker)) == QLatin1String("1")
        && QGuiApplication::platformName() == QLatin1String("xcb");
}

void WindowManagerDesktop::runCases(const QProcessEnvironment &environment, const QString &filter, int cases)
{
    QProcess copy;
    copy.setProcessEnvironment(environment);
    copy.setProcessChannelMode(QProcess::MergedChannels);
    endWithTheTest(copy);
    copy.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--gtest_filter=") + filter });
    // The event loop runs meanwhile: a desktop started in this process is read from as it writes,
    // and never stops on a full pipe.
    QByteArray output;
    const bool finished = waitUntil(
        [&]() {
            output += copy.readAll();
            return copy.state() == QProcess::NotRunning;
        },
        240s);
    output += copy.readAll();
    ASSERT_TRUE(finished) << "the cases did not finish: " << output.constData();
    const bool passed = copy.exitStatus() == QProcess::NormalExit && copy.exitCode() == 0
        && output.contains(QStringLiteral("[  PASSED  ] %1 test").arg(cases).toUtf8())
        && !output.contains("[  SKIPPED ]");
    EXPECT_TRUE(passed) << output.constData();
}

} // namespace quorvane::test
