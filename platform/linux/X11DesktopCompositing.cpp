/*
 * Decides whether desktop compositing is in effect by asking the X server, through the toolkit's
 * connection, whether some screen's compositing-manager selection has an owner. Each check waits
 * on a server round trip.
 */
#include "platform/linux/X11DesktopCompositing.h"

#include "platform/linux/XcbPointer.h"

#include <QByteArray>
#include <QGuiApplication>

#include <xcb/xcb.h>

namespace quorvane::platform {

namespace {

bool ownsSelection(xcb_connection_t *connection, const QByteArray &selection)
{
    // "Only if it exists": a selection nobody ever named cannot have an owner.
    const XcbPointer<xcb_intern_atom_reply_t> atom { xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, uint16_t(selection.size()), selection.constData()), nullptr) };
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return false;
    const XcbPointer<xcb_get_selection_owner_reply_t> owner { xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, atom->atom), nullptr) };
    // A failed request (null reply) counts as no owner.
    return owner && owner->owner != XCB_WINDOW_NONE;
}

} // namespace

bool X11DesktopCompositing::isActive() const
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    // With no X11 connection (another display platform, or no application), compositing counts as
    // active.
    return !connection || compositorRunning(connection);
}

bool X11DesktopCompositing::compositorRunning(xcb_connection_t *connection)
{
    const int screens = xcb_setup_roots_length(xcb_get_setup(connection));
    for (int screen = 0; screen < screens; ++screen) {
        // Screen 1, for example, checks "_NET_WM_CM_S1"; the first owned selection ends the
        // search.
        if (ownsSelection(connection, QByteArrayLiteral("_NET_WM_CM_S") + QByteArray::number(screen)))
            return true;
    }
    return false;
}

} // namespace quorvane::platform
