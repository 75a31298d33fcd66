#pragma once

#include <QByteArray>
#include <QPoint>

#include <set>

#include <xcb/xcb.h>

namespace quorvane::test {

/// An X server's own pointer, moved and pressed through its test extension (XTEST): the events
/// take a user's way, through the X server and whatever window manager or compositor frames the
/// windows, to the window under the pointer. Toolkit-made events never meet the window manager.
/// Whatever it pressed it releases when it goes, so the next test finds the pointer as this one did.
class XTestPointer
{
public:
    /// On `display` (":N"); empty: the one DISPLAY names.
    explicit XTestPointer(const QByteArray &display = {});
    ~XTestPointer();
    XTestPointer(const XTestPointer &) = delete;
    XTestPointer &operator=(const XTestPointer &) = delete;

    /// Whether the server answers and offers the test extension.
    [[nodiscard]] bool isReady() const { return m_ready; }
    /// Each returns once the X server has handled the event; false when it could not be sent.
    bool moveTo(QPoint at);
    bool press(int button = 1);
    bool release(int button = 1);
    /// Moves to `at`, presses and releases there.
    bool click(QPoint at, int button = 1);
    /// Where the X server has the pointer.
    [[nodiscard]] QPoint position() const;

private:
    bool fake(uint8_t type, uint8_t detail, QPoint at);

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    bool m_ready = false;
    std::set<int> m_held;
};

} // namespace quorvane::test
