#include "tests/support/XTestPointer.h"

#include <array>
#include <cstdlib>

#include <sys/uio.h>
#include <xcb/xcbext.h>

namespace quorvane::test {

namespace {

// The test extension's request for an input event, as the protocol lays it out.
struct FakeInput {
    uint8_t majorOpcode;
    uint8_t minorOpcode;
    uint16_t length;
    uint8_t type;
    uint8_t detail;
    uint8_t pad0[2];
    uint32_t time;
    uint32_t root;
    uint8_t pad1[8];
    int16_t rootX;
    int16_t rootY;
    uint8_t pad2[7];
    uint8_t deviceId;
};
static_assert(sizeof(FakeInput) == 36);

xcb_extension_t testExtension { "XTEST", 0 };
constexpr uint8_t fakeInputOpcode = 2;

} // namespace

XTestPointer::XTestPointer(const QByteArray &display)
{
    int screenNumber = 0;
    m_connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
    if (xcb_connection_has_error(m_connection))
        return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    m_root = screens.data->root;
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(m_connection, &testExtension);
    if (extension && extension->present)
        m_ready = true;
}

XTestPointer::~XTestPointer()
{
    for (const int button : std::set<int>(m_held))
        release(button);
    xcb_disconnect(m_connection);
}

bool XTestPointer::fake(uint8_t type, uint8_t detail, QPoint at)
{
    if (!isReady())
        return false;
    FakeInput request {};
    request.type = type;
    request.detail = detail;
    request.time = XCB_CURRENT_TIME;
    request.root = m_root;
    request.rootX = int16_t(at.x());
    request.rootY = int16_t(at.y());
    // xcb fills in the opcodes and the length, and uses the two parts before the request.
    std::array<iovec, 4> parts {};
    parts[2] = { &request, sizeof request };
    xcb_protocol_request_t description {};
    description.count = 2;
    description.ext = &testExtension;
    description.opcode = fakeInputOpcode;
    description.isvoid = 1;
    const xcb_void_cookie_t cookie { xcb_send_request(m_connection, XCB_REQUEST_CHECKED, &parts[2], &description) };
    // Answered once the server has handled the event (and every request before it).
    xcb_generic_error_t *error = xcb_request_check(m_connection, cookie);
    const bool done = error == nullptr && xcb_connection_has_error(m_connection) == 0;
    std::free(error);
    return done;
}

bool XTestPointer::moveTo(QPoint at)
{
    return fake(XCB_MOTION_NOTIFY, 0, at);
}

bool XTestPointer::press(int button)
{
    if (!fake(XCB_BUTTON_PRESS, uint8_t(button), {}))
        return false;
    m_held.insert(button);
    return true;
}

bool XTestPointer::release(int button)
{
    m_held.erase(button);
    return fake(XCB_BUTTON_RELEASE, uint8_t(button), {});
}

bool XTestPointer::click(QPoint at, int button)
{
    return moveTo(at) && press(button) && release(button);
}

QPoint XTestPointer::position() const
{
    if (!isReady())
        return {};
    xcb_query_pointer_reply_t *reply
        = xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, m_root), nullptr);
    const QPoint at = reply ? QPoint(reply->root_x, reply->root_y) : QPoint();
    std::free(reply);
    return at;
}

} // namespace quorvane::test
