#include "platform/linux/X11WindowFrames.h"

#include "platform/linux/XcbPointer.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

#include <poll.h>

namespace quorvane::platform {

namespace {

struct Disconnect {
    void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
};

xcb_atom_t atom(xcb_connection_t *connection, const QByteArray &name)
{
    const XcbPointer<xcb_intern_atom_reply_t> reply { xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData()), nullptr) };
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

/// The window's "_NET_FRAME_EXTENTS" (left, right, top, bottom), when it has them.
std::optional<QMargins> frameExtents(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t extents)
{
    const XcbPointer<xcb_get_property_reply_t> reply { xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr) };
    if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32
        || xcb_get_property_value_length(reply.get()) != 16)
        return std::nullopt;
    const auto *value = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
    return QMargins(int(value[0]), int(value[2]), int(value[1]), int(value[3]));
}

bool windowManagerSupports(xcb_connection_t *connection, xcb_window_t root, xcb_atom_t feature)
{
    const XcbPointer<xcb_get_property_reply_t> reply { xcb_get_property_reply(connection,
        xcb_get_property(connection, 0, root, atom(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 0, 4096), nullptr) };
    if (!reply || reply->format != 32)
        return false;
    const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    return std::find(atoms, atoms + count, feature) != atoms + count;
}

/// The answer comes as a property of the window, which only a connection of its own can wait for:
/// the toolkit's reads its events itself.
std::optional<QMargins> askOnOwnConnection(xcb_window_t window, std::chrono::milliseconds answerTime)
{
    int screenNumber = 0;
    const std::unique_ptr<xcb_connection_t, Disconnect> own { xcb_connect(nullptr, &screenNumber) };
    xcb_connection_t *connection = own.get();
    if (xcb_connection_has_error(connection))
        return std::nullopt;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0)
        return std::nullopt;
    const xcb_window_t root = screens.data->root;
    const xcb_atom_t request = atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = atom(connection, "_NET_FRAME_EXTENTS");
    if (!windowManagerSupports(connection, root, request))
        return std::nullopt;

    // Told of the window's property changes before asking, so that the answer cannot pass unseen.
    // An error here means the window is not on this display.
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    if (const XcbPointer<xcb_generic_error_t> error { xcb_request_check(
            connection, xcb_change_window_attributes_checked(connection, window, XCB_CW_EVENT_MASK, &events)) })
        return std::nullopt;
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = request;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
        reinterpret_cast<const char *>(&message));
    xcb_flush(connection);

    const QDeadlineTimer deadline(answerTime);
    while (!xcb_connection_has_error(connection)) {
        if (std::optional<QMargins> answer = frameExtents(connection, window, extents))
            return answer;
        // The answer's change may have come in the same read as the reply just taken: xcb holds it
        // then, and nothing is left on the connection to end a wait. After any change, look again.
        bool changed = false;
        while (const XcbPointer<xcb_generic_event_t> event { xcb_poll_for_event(connection) })
            changed = true;
        if (deadline.hasExpired())
            return std::nullopt;
        if (!changed) {
            pollfd descriptor { xcb_get_file_descriptor(connection), POLLIN, 0 };
            ::poll(&descriptor, 1, int(deadline.remainingTime()));
        }
    }
    return std::nullopt;
}

} // namespace

X11WindowFrames::X11WindowFrames(std::chrono::milliseconds answerTime)
    : m_answerTime(answerTime)
{ }

QMargins X11WindowFrames::frameMargins(QWindow &window) const
{
    const QMargins known = window.frameMargins();
    // A shown window has the frame it has (none: nothing frames it).
    if (!known.isNull() || window.isExposed())
        return known;
    return askWindowManager(window, m_answerTime).value_or(known);
}

std::optional<QMargins> X11WindowFrames::askWindowManager(QWindow &window, std::chrono::milliseconds answerTime)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11)
        return std::nullopt;
    const auto id = xcb_window_t(window.winId());
    // The window and its properties, which the window manager's answer depends on, reach the X
    // server before the question: the toolkit's requests wait in its connection until then.
    xcb_connection_t *toolkit = x11->connection();
    std::free(xcb_get_input_focus_reply(toolkit, xcb_get_input_focus(toolkit), nullptr));
    return askOnOwnConnection(id, answerTime);
}

} // namespace quorvane::platform
