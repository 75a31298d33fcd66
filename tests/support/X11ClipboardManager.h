#pragma once

#include "tests/support/XcbHelpers.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <thread>
#include <xcb/xcb.h>

namespace quorvane::test {

/// A clipboard manager of X11 programs, as those that keep copies alive after their program ends:
/// on a thread and a connection of its own it watches who owns the clipboard, reads each new text
/// at once and takes the clipboard over with its own copy of it (with the server's present time),
/// which it serves until another program copies.
class X11ClipboardManager
{
public:
    explicit X11ClipboardManager(const QByteArray &display)
        : m_connection(xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr))
    {
        if (xcb_connection_has_error(m_connection) != 0)
            return;
        m_window = createInputWindow(m_connection, XCB_EVENT_MASK_PROPERTY_CHANGE);
        m_clipboard = internAtom(m_connection, "CLIPBOARD");
        m_utf8 = internAtom(m_connection, "UTF8_STRING");
        m_targets = internAtom(m_connection, "TARGETS");
        m_property = internAtom(m_connection, "_QUORVANE_TEST_MANAGER");
        xcb_flush(m_connection);
        m_thread = std::thread([this]() { run(); });
    }
    ~X11ClipboardManager()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        xcb_disconnect(m_connection);
    }
    X11ClipboardManager(const X11ClipboardManager &) = delete;
    X11ClipboardManager &operator=(const X11ClipboardManager &) = delete;

    [[nodiscard]] bool running() const { return m_thread.joinable(); }

private:
    using Clock = std::chrono::steady_clock;

    void run()
    {
        xcb_window_t seenOwner = XCB_WINDOW_NONE;
        while (!m_stop && xcb_connection_has_error(m_connection) == 0) {
            serveWaiting(std::chrono::milliseconds(10));
            const xcb_window_t current = owner();
            if (current == seenOwner || current == m_window || current == XCB_WINDOW_NONE) {
                seenOwner = current;
                continue;
            }
            seenOwner = current;
            QByteArray text;
            if (!read(text) || text == m_served)
                continue;
            // A fresh time: a zero-length append is noted with the server's present time.
            m_time = 0;
            xcb_change_property(m_connection, XCB_PROP_MODE_APPEND, m_window, m_property, m_utf8, 8, 0, nullptr);
            xcb_flush(m_connection);
            const Clock::time_point deadline = Clock::now() + std::chrono::seconds(2);
            while (m_time == 0 && Clock::now() < deadline && !m_stop)
                serveWaiting(std::chrono::milliseconds(10));
            if (m_time == 0)
                continue;
            m_served = text;
            xcb_set_selection_owner(m_connection, m_window, m_clipboard, m_time);
            seenOwner = owner();
        }
    }

    xcb_window_t owner() { return selectionOwner(m_connection, m_clipboard); }

    /// Reads the clipboard's text (2 s at most), serving its own copy meanwhile.
    bool read(QByteArray &text)
    {
        m_answered = false;
        m_answerProperty = XCB_ATOM_NONE;
        xcb_convert_selection(m_connection, m_window, m_clipboard, m_utf8, m_property, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(2);
        while (!m_answered && Clock::now() < deadline && !m_stop)
            serveWaiting(std::chrono::milliseconds(10));
        if (!m_answered || m_answerProperty == XCB_ATOM_NONE)
            return false;
        xcb_get_property_reply_t *reply = xcb_get_property_reply(m_connection,
            xcb_get_property(m_connection, 1, m_window, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr);
        const bool whole = reply != nullptr && reply->type == m_utf8 && reply->bytes_after == 0;
        if (whole)
            text = QByteArray(
                static_cast<const char *>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
        std::free(reply);
        return whole;
    }

    /// Handles what came, waiting up to `wait` for something.
    void serveWaiting(std::chrono::milliseconds wait)
    {
        pollfd readable { xcb_get_file_descriptor(m_connection), POLLIN, 0 };
        ::poll(&readable, 1, int(wait.count()));
        handleEvents(m_connection, [this](const xcb_generic_event_t &event) { handle(event); });
    }

    void handle(const xcb_generic_event_t &event)
    {
        switch (event.response_type & 0x7f) {
        case XCB_PROPERTY_NOTIFY: {
            const auto &note = reinterpret_cast<const xcb_property_notify_event_t &>(event);
            if (note.window == m_window && note.atom == m_property && note.state == XCB_PROPERTY_NEW_VALUE
                && m_time == 0)
                m_time = note.time;
            break;
        }
        case XCB_SELECTION_NOTIFY: {
            const auto &notify = reinterpret_cast<const xcb_selection_notify_event_t &>(event);
            if (notify.requestor == m_window) {
                m_answered = true;
                m_answerProperty = notify.property;
            }
            break;
        }
        case XCB_SELECTION_REQUEST: {
            const auto &request = reinterpret_cast<const xcb_selection_request_event_t &>(event);
            const xcb_atom_t property = request.property != XCB_ATOM_NONE ? request.property : request.target;
            bool served = true;
            if (request.target == m_targets) {
                const xcb_atom_t targets[] = { m_targets, m_utf8 };
                xcb_change_property(
                    m_connection, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32, 2, targets);
            } else if (request.target == m_utf8) {
                xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, property, m_utf8, 8,
                    uint32_t(m_served.size()), m_served.constData());
            } else {
                served = false;
            }
            answerSelectionRequest(m_connection, request, served ? property : xcb_atom_t(XCB_ATOM_NONE));
            break;
        }
        default:
            break;
        }
    }

    xcb_connection_t *m_connection;
    xcb_window_t m_window = XCB_WINDOW_NONE;
    xcb_atom_t m_clipboard = XCB_ATOM_NONE;
    xcb_atom_t m_utf8 = XCB_ATOM_NONE;
    xcb_atom_t m_targets = XCB_ATOM_NONE;
    xcb_atom_t m_property = XCB_ATOM_NONE;
    xcb_timestamp_t m_time = 0;
    bool m_answered = false;
    xcb_atom_t m_answerProperty = XCB_ATOM_NONE;
    QByteArray m_served;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

} // namespace quorvane::test
