// The app's own windows under a real window manager, clicked with real pointer events: what a
// window manager adds (frames around windows, focus, stacking) never happens on the suite's
// offscreen platform, and events the toolkit makes never meet it. Each case runs in a copy of this
// program on a desktop started for it (openbox on a private X server, or a compositor through
// XWayland); run in the suite's own offscreen process the cases are skipped.
#include "ShellFixture.h"
#include "tests/Quorvane/settings/views/SettingsFixture.h"
#include "tests/support/DisplayServers.h"
#include "tests/support/RunTask.h"
#include "tests/support/WindowManagerDesktop.h"
#include "tests/support/XTestPointer.h"

#include "Quorvane/dictation/AudioLevelMeter.h"
#include "Quorvane/settings/views/SettingsView.h"
#include "Quorvane/settings/views/SettingsWindow.h"
#include "Quorvane/shell/MenuBarLabel.h"
#include "Quorvane/shell/RecordingHUDWindow.h"
#include "Quorvane/shell/StatusWindow.h"
#include "platform/linux/QtScreens.h"
#include "platform/linux/X11DesktopCompositing.h"
#include "platform/linux/X11WindowFrames.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QStyleHints>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdlib>
#include <functional>
#include <utility>
#include <xcb/xcb.h>

using namespace quorvane;
using namespace std::chrono_literals;
using test::waitUntil;
using test::WindowManagerDesktop;

namespace {

/// The X server the desktop is seen in and the pointer moves on.
QByteArray screenDisplay()
{
    return qgetenv(qPrintable(WindowManagerDesktop::screenDisplay));
}

/// What an X server knows of its windows: which lies over which, where they and the frames around
/// them are, and what the screen shows.
class X11Windows
{
public:
    /// On `display`; empty: DISPLAY's.
    explicit X11Windows(const QByteArray &display = {})
        : m_connection(xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr))
    {
        if (!xcb_connection_has_error(m_connection))
            m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    ~X11Windows() { xcb_disconnect(m_connection); }
    X11Windows(const X11Windows &) = delete;
    X11Windows &operator=(const X11Windows &) = delete;

    /// The child of the root that holds `window`: the frame a window manager put around it, or
    /// the window itself.
    [[nodiscard]] xcb_window_t topLevelOf(xcb_window_t window) const
    {
        while (window != XCB_WINDOW_NONE) {
            xcb_query_tree_reply_t *tree
                = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr);
            if (!tree)
                return XCB_WINDOW_NONE;
            const xcb_window_t parent = tree->parent;
            std::free(tree);
            if (parent == m_root)
                return window;
            window = parent;
        }
        return XCB_WINDOW_NONE;
    }
    /// Where `window` itself is on the screen (the toolkit may not know yet where a window manager
    /// put it).
    [[nodiscard]] QPoint origin(xcb_window_t window) const
    {
        xcb_translate_coordinates_reply_t *reply = xcb_translate_coordinates_reply(
            m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr);
        const QPoint at = reply ? QPoint(reply->dst_x, reply->dst_y) : QPoint();
        std::free(reply);
        return at;
    }
    /// Where the frame around `window` (or the window itself) is on the screen.
    [[nodiscard]] QRect outerGeometry(xcb_window_t window) const
    {
        const xcb_window_t top = topLevelOf(window);
        xcb_get_geometry_reply_t *geometry
            = xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, top), nullptr);
        if (!geometry)
            return {};
        const QRect outer(geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
            geometry->height + 2 * geometry->border_width);
        std::free(geometry);
        return outer;
    }
    /// Whether `upper` (with its frame) lies above `lower` (with its frame).
    [[nodiscard]] bool isAbove(xcb_window_t upper, xcb_window_t lower) const
    {
        const xcb_window_t top = topLevelOf(upper);
        const xcb_window_t bottom = topLevelOf(lower);
        xcb_query_tree_reply_t *tree
            = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
        if (!tree)
            return false;
        // Bottom-most first.
        const xcb_window_t *children = xcb_query_tree_children(tree);
        int upperAt = -1;
        int lowerAt = -1;
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            if (children[i] == top)
                upperAt = i;
            if (children[i] == bottom)
                lowerAt = i;
        }
        std::free(tree);
        return upperAt >= 0 && lowerAt >= 0 && upperAt > lowerAt;
    }
    /// The colour the screen shows at `at`.
    [[nodiscard]] QRgb pixelAt(QPoint at) const
    {
        xcb_get_image_reply_t *image = xcb_get_image_reply(m_connection,
            xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, int16_t(at.x()), int16_t(at.y()), 1, 1, ~0u),
            nullptr);
        QRgb colour = 0;
        if (image && xcb_get_image_data_length(image) >= 4) {
            const uint8_t *bytes = xcb_get_image_data(image);
            colour = qRgb(bytes[2], bytes[1], bytes[0]);
        }
        std::free(image);
        return colour;
    }

private:
    xcb_connection_t *m_connection;
    xcb_window_t m_root = XCB_WINDOW_NONE;
};

[[nodiscard]] bool shown(QWidget &window)
{
    return waitUntil([&]() { return window.windowHandle() && window.windowHandle()->isExposed(); }, 60s);
}

[[nodiscard]] QRect onScreen(const QWidget *widget)
{
    return { widget->mapToGlobal(QPoint(0, 0)), widget->size() };
}

/// Runs `what` once, the first time the object watched is painted: once it is first seen.
class OnFirstPaint : public QObject
{
public:
    explicit OnFirstPaint(std::function<void()> what)
        : m_what(std::move(what))
    { }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && m_what)
            std::exchange(m_what, nullptr)();
        return false;
    }

private:
    std::function<void()> m_what;
};

/// The cases of `Fixture` that run only on a desktop `WindowManagerDesktop::runCases` started them on.
template <typename Fixture> class OnADesktop : public Fixture
{
public:
    void SetUp() override
    {
        if (!WindowManagerDesktop::runsUnderOne())
            GTEST_SKIP() << "needs a desktop with a window manager (run by WindowsOnARealDesktop.*)";
        Fixture::SetUp();
    }
};
using RecordingPanelOnADesktop = OnADesktop<test::ShellFixture>;
using StatusWindowOnADesktop = OnADesktop<test::ShellFixture>;
using StatusPopupOnADesktop = OnADesktop<test::SettingsFixture>;

/// Runs `cases` on openbox on a private X server with a screen of `size`.
void runOnOpenbox(QSize size, const QString &cases)
{
    if (const QString missing = WindowManagerDesktop::missingTools(); !missing.isEmpty())
        GTEST_SKIP() << qPrintable(missing);
    WindowManagerDesktop desktop;
    QString whyNot;
    ASSERT_TRUE(desktop.start(size, whyNot)) << qPrintable(whyNot);
    WindowManagerDesktop::runCases(desktop.environment(), cases);
}

} // namespace

// The panel shows over whatever the user works in, while a dictation runs or its failure is shown:
// a click on it reaches the window beneath, the panel takes no focus and stays above that window,
// also once that window is brought forward.
TEST_F(RecordingPanelOnADesktop, AClickOnThePanelReachesTheWindowBeneath)
{
    // A window with one flat green button that covers the screen, active.
    const QColor green(0, 255, 0);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget beneath;
    beneath.setWindowTitle(QStringLiteral("beneath"));
    auto *layout = new QVBoxLayout(&beneath);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *button = new QPushButton(&beneath);
    button->setStyleSheet(QStringLiteral("QPushButton { background: #00ff00; border: none; }"));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(button);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&clicks]() { ++clicks; });
    beneath.setGeometry(available);
    beneath.show();
    ASSERT_TRUE(shown(beneath));
    beneath.activateWindow();
    ASSERT_TRUE(waitUntil([&]() { return beneath.isActiveWindow(); }, 60s));

    platform::QtScreens screens;
    platform::X11DesktopCompositing compositing;
    RecordingHUDWindow hud(hudDependencies(), screens, &compositing);
    hud.installIfNeeded();
    keys.press();
    RecordingHUDView *panel = hud.panel();
    ASSERT_TRUE(shown(*panel));
    const X11Windows windows;
    const X11Windows screen(screenDisplay());
    // Where the X server has the button and the panel's capsule: a window manager may still move a
    // window it manages, and the toolkit learns of it later.
    const auto buttonOnScreen = [&]() {
        return QRect(windows.origin(beneath.winId()) + button->mapTo(&beneath, QPoint(0, 0)), button->size());
    };
    const auto capsule = [&]() { return RecordingHUDView::capsuleRect().translated(windows.origin(panel->winId())); };
    // Where the capsule lies over the button (the whole capsule, unless a window manager placed the
    // panel elsewhere).
    const auto target = [&]() { return capsule().intersected(buttonOnScreen()).center(); };
    ASSERT_TRUE(
        waitUntil([&]() { return screen.pixelAt(buttonOnScreen().topLeft() + QPoint(2, 2)) == green.rgb(); }, 60s))
        << "the button is not seen";
    ASSERT_TRUE(capsule().intersects(buttonOnScreen())) << "the panel is not over the button";
    const auto panelSeen = [&]() { return screen.pixelAt(target()) != green.rgb(); };
    ASSERT_TRUE(waitUntil(panelSeen, 60s)) << "the panel is not seen over the button";

    test::XTestPointer pointer(screenDisplay());
    ASSERT_TRUE(pointer.isReady()) << "no X server with the test extension at " << screenDisplay().constData();
    for (int click = 1; click <= 2; ++click) {
        SCOPED_TRACE(click);
        ASSERT_TRUE(pointer.click(target()));
        EXPECT_TRUE(waitUntil([&]() { return clicks == click; }, 30s)) << "the click did not reach the button";
        EXPECT_TRUE(panel->isVisible());
        EXPECT_NE(QGuiApplication::focusWindow(), panel->windowHandle()) << "the panel took the focus";
        // The window clicked is brought forward; the panel stays above it.
        beneath.raise();
        beneath.activateWindow();
        EXPECT_TRUE(waitUntil([&]() { return beneath.isActiveWindow(); }, 30s));
        EXPECT_TRUE(panelSeen()) << "the panel is hidden by the window";
        // Where the window manager is on this X server itself, it stacks the windows there.
        if (screenDisplay().isEmpty()) {
            EXPECT_TRUE(waitUntil([&]() { return windows.isAbove(panel->winId(), beneath.winId()); }, 30s))
                << "the panel is beneath the window";
        }
    }
}

// Without a tray the status window is an ordinary window with the window manager's frame around
// it. On a low screen, from the moment it first shows, the frame too stays inside the usable area
// and "Quit Quorvane" is in reach.
TEST_F(StatusWindowOnADesktop, WithoutATrayTheWindowAndItsFrameFitALowScreen)
{
    const QString text = QStringLiteral(
        "Remind me to send the quarterly figures to the whole team before Thursday's meeting, and to book "
        "the large room for the afternoon so that everyone can join.");
    for (int i = 0; i < 12; ++i)
        addTranscript(text + QStringLiteral(" %1").arg(i), i);
    for (int i = 0; i < 10; ++i)
        saveChain(chainOf({ text, QStringLiteral("Chain %1").arg(i) }));
    platform::QtScreens screens;
    platform::X11WindowFrames frames;
    StatusWindow window(viewDependencies(), screens, &frames);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_LE(available.height(), 600);

    X11Windows windows;
    for (int show = 1; show <= 2; ++show) {
        SCOPED_TRACE(show);
        MenuBarView *view = window.view();
        // Where the frame is the moment the window is first seen.
        QRect firstSeen;
        OnFirstPaint filter([&]() { firstSeen = windows.outerGeometry(view->winId()); });
        view->installEventFilter(&filter);
        window.present();
        ASSERT_EQ(window.mode(), StatusWindow::Mode::Window);
        ASSERT_TRUE(shown(*view));
        ASSERT_TRUE(waitUntil([&]() { return !firstSeen.isNull(); }, 60s));
        EXPECT_TRUE(available.contains(firstSeen)) << "first seen at " << firstSeen.x() << "," << firstSeen.y() << " "
                                                   << firstSeen.width() << "x" << firstSeen.height();
        // Once the window manager has framed it, and it has settled.
        ASSERT_TRUE(waitUntil([&]() { return view->windowHandle()->frameMargins().top() > 0; }, 60s));
        const QRect frame = windows.outerGeometry(view->winId());
        EXPECT_TRUE(available.contains(frame))
            << "framed at " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        auto *quit = view->findChild<QAbstractButton *>(QStringLiteral("quitRow"));
        ASSERT_NE(quit, nullptr);
        EXPECT_TRUE(available.contains(onScreen(quit)));
        view->removeEventFilter(&filter);
        window.close();
    }
}

// The status window opens by itself as a popup beside the tray icon (after onboarding, say) while
// Settings is open. The first click on Settings closes the popup and still lands on its target.
TEST_F(StatusPopupOnADesktop, AClickOnSettingsClosesThePopupAndLandsOnItsTarget)
{
    SettingsWindow settings(services());
    settings.show();
    ASSERT_TRUE(shown(settings));
    settings.activateWindow();
    ASSERT_TRUE(waitUntil([&]() { return settings.isActiveWindow(); }, 60s));

    AudioLevelMeter meter;
    platform::QtScreens screens;
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect icon(available.right() - 30, available.top() + 2, 24, 24);
    MenuBarLabel tray(MenuBarLabel::Dependencies {
        orchestrator.get(), &time, {}, []() { return true; }, nullptr, [icon]() { return icon; } });
    StatusWindow status(MenuBarView::Dependencies { orchestrator.get(), history.get(), &meter, &pasteboard, &time,
                            &time, &systemLog, {} },
        screens);
    status.attachTray(&tray);

    auto *tabs = settings.findChild<QTabWidget *>(QStringLiteral("settingsTabs"));
    ASSERT_NE(tabs, nullptr);
    QTabBar *bar = tabs->tabBar();
    test::XTestPointer pointer(screenDisplay());
    ASSERT_TRUE(pointer.isReady());
    // Clicked as a user clicks, from pressed to released, while the popup holds the pointer.
    const auto clickThroughThePopup = [&](QPoint at) {
        // Settings is what the X server shows there. A window manager handles the confirmation just
        // closed in its own time: one behind may yet frame it, and that frame takes the click.
        ASSERT_TRUE(WindowManagerDesktop::caughtUp());
        ASSERT_TRUE(waitUntil([&]() { return QGuiApplication::topLevelAt(at) == settings.windowHandle(); }, 30s));
        status.present();
        ASSERT_EQ(status.mode(), StatusWindow::Mode::Popup);
        ASSERT_TRUE(shown(*status.view()));
        ASSERT_FALSE(onScreen(status.view()).contains(at));
        ASSERT_TRUE(pointer.click(at));
        EXPECT_TRUE(waitUntil([&]() { return status.mode() == StatusWindow::Mode::Hidden; }, 30s));
    };

    // Tabs switch as they are pressed.
    for (const SettingsPane pane : { SettingsPane::history, SettingsPane::account, SettingsPane::general,
             SettingsPane::vocabulary, SettingsPane::history, SettingsPane::about, SettingsPane::account }) {
        SCOPED_TRACE(qPrintable(rawValue(pane)));
        ASSERT_NO_FATAL_FAILURE(clickThroughThePopup(bar->mapToGlobal(bar->tabRect(int(pane)).center())));
        EXPECT_TRUE(waitUntil([&]() { return settings.currentPane() == pane; }, 30s))
            << "the click did not reach the tab";
    }
    // A button acts once released: the release follows the press there. Clicked again on the same
    // spot soon after, the toolkit takes the press for a double click's second; it lands all the same.
    QStyleHints *hints = QGuiApplication::styleHints();
    const int interval = hints->mouseDoubleClickInterval();
    const auto restore = qScopeGuard([hints, interval]() { hints->setMouseDoubleClickInterval(interval); });
    hints->setMouseDoubleClickInterval(60000);
    ASSERT_TRUE(waitUntil([&]() { return settings.currentPane() == SettingsPane::account; }, 30s));
    auto *reset = settings.findChild<QPushButton *>(QStringLiteral("resetButton"));
    ASSERT_NE(reset, nullptr);
    auto *scroll = settings.view(SettingsPane::account)->findChild<QScrollArea *>(QStringLiteral("paneScrollArea"));
    ASSERT_NE(scroll, nullptr);
    scroll->ensureWidgetVisible(reset);
    for (int click = 1; click <= 3; ++click) {
        SCOPED_TRACE(click);
        ASSERT_NO_FATAL_FAILURE(clickThroughThePopup(reset->mapToGlobal(reset->rect().center())));
        QMessageBox *confirm = nullptr;
        EXPECT_TRUE(waitUntil(
            [&]() {
                confirm = settings.findChild<QMessageBox *>(QStringLiteral("resetConfirmDialog"));
                return confirm && confirm->isVisible();
            },
            30s))
            << "the click did not reach the button";
        if (confirm) {
            confirm->reject();
            ASSERT_TRUE(waitUntil(
                [&]() { return !settings.findChild<QMessageBox *>(QStringLiteral("resetConfirmDialog")); }, 30s));
        }
        EXPECT_FALSE(reset->isDown());
    }
}

// The runners: each starts a desktop and runs cases above on it.

TEST(WindowsOnARealDesktop, OnOpenboxTheRecordingPanelLetsClicksThrough)
{
    runOnOpenbox(QSize(1024, 768), QStringLiteral("RecordingPanelOnADesktop.*"));
}

TEST(WindowsOnARealDesktop, OnWestonThroughXWaylandTheRecordingPanelLetsClicksThrough)
{
    using test::WaylandCompositor;
    QString whyNot;
    const auto compositor = WaylandCompositor::start(WaylandCompositor::Kind::weston, whyNot);
    if (!compositor)
        GTEST_SKIP() << qPrintable(whyNot);
    QProcessEnvironment environment = compositor->clientEnvironment(QStringLiteral("xcb"));
    environment.insert(WindowManagerDesktop::marker, QStringLiteral("1"));
    // Seen, and pointed at, in the X server weston shows its output in, as a user would.
    environment.insert(WindowManagerDesktop::screenDisplay, QString::fromLatin1(compositor->hostDisplay()));
    WindowManagerDesktop::runCases(environment, QStringLiteral("RecordingPanelOnADesktop.*"));
}

// The low screen of a small laptop, without a tray.
TEST(WindowsOnARealDesktop, OnOpenboxTheStatusWindowWithItsFrameFitsALowScreen)
{
    runOnOpenbox(QSize(1024, 600), QStringLiteral("StatusWindowOnADesktop.*"));
}

TEST(WindowsOnARealDesktop, OnOpenboxAClickThatClosesTheStatusPopupLandsOnItsTarget)
{
    runOnOpenbox(QSize(1280, 800), QStringLiteral("StatusPopupOnADesktop.*"));
}
