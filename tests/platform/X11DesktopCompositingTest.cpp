// Whether an X11 display has a compositor, against a real X server (Xvfb, which has none of its
// own): a compositor is the client that owns the screen's compositing-manager selection.
#include "platform/linux/X11DesktopCompositing.h"
#include "tests/support/RunTask.h"
#include "tests/support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

using namespace std::chrono_literals;
using quorvane::platform::X11DesktopCompositing;
using quorvane::test::waitUntil;

namespace {

/// A client of the display that takes the compositing-manager selection of screen 0, as a
/// compositor does when it starts, and gives it up by disconnecting.
class CompositorStandIn
{
public:
    explicit CompositorStandIn(const QByteArray &display)
        : m_connection(xcb_connect(display.constData(), nullptr))
    {
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const xcb_window_t window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
            XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const char *name = "_NET_WM_CM_S0";
        xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        xcb_set_selection_owner(m_connection, window, atom->atom, XCB_CURRENT_TIME);
        std::free(atom);
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); // a round trip
    }
    ~CompositorStandIn() { xcb_disconnect(m_connection); }

private:
    xcb_connection_t *m_connection;
};

} // namespace

TEST(X11DesktopCompositing, ACompositorIsTheOwnerOfTheScreensSelection)
{
    if (!quorvane::test::XvfbDisplay::isAvailable())
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps installs it)";
    quorvane::test::XvfbDisplay x;
    ASSERT_TRUE(x.start());
    const QByteArray display = x.name().toLatin1();
    xcb_connection_t *app = xcb_connect(display.constData(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(app), 0);

    EXPECT_FALSE(X11DesktopCompositing::compositorRunning(app));
    {
        CompositorStandIn compositor(display);
        EXPECT_TRUE(X11DesktopCompositing::compositorRunning(app));
    }
    // The compositor quit: its selection goes with it once the server has seen it go.
    EXPECT_TRUE(waitUntil([&]() { return !X11DesktopCompositing::compositorRunning(app); }, 5s));
    xcb_disconnect(app);
}
