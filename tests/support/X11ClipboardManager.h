#pragma once

#include "tests/support/XcbHelpers.h"

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <thread>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

namespace quorvane::test {

/// A clipboard manager of X11 programs, as those that keep copies alive after their program ends:
/// on a thread and a connection of its own it is told by the X server of every new owner of the
/// clipboard (XFixes), and takes each new copy over at once, while the program that copied may
/// still be checking its own claim: it reads the owner's list of types and its text, and claims
/// the clipboard with its own copy (stamped with the time of the note), which it serves until the
/// next owner. Every copy is taken over, the same text again included.
class X11ClipboardManager
{
public:
    explicit X11ClipboardManager(const QByteArray &display)
        : m_connection(xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr))
    {
        if (xcb_connection_has_error(m_connection) != 0)
            return;
        const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(m_connection, &xcb_xfixes_id);
        if (xfixes == nullptr || xfixes->present == 0)
            return;
        m_ownerNote = uint8_t(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
        // The extension answers a client only once it has said which version it speaks.
        std::free(xcb_xfixes_query_version_reply(m_connection, xcb_xfixes_query_version(m_connection, 5, 0), nullptr));
        m_window = createInputWindow(m_connection, 0);
        m_clipboard = internAtom(m_connection, "CLIPBOARD");
        m_utf8 = internAtom(m_connection, "UTF8_STRING");
        m_targets = internAtom(m_connection, "TARGETS");
        m_property = internAtom(m_connection, "_QUORVANE_TEST_MANAGER");
        xcb_xfixes_select_selection_input(
            m_connection, m_window, m_clipboard, XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
        // Once the server has answered, it tells of every copy made from now on.
        (void)selectionOwner(m_connection, m_clipboard);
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
        while (!m_stop && xcb_connection_has_error(m_connection) == 0) {
            serveWaiting(std::chrono::milliseconds(10));
            if (!m_newCopy)
                continue;
            m_newCopy = false;
            // A copy made while this one is read is the one taken over.
            QByteArray text;
            if (read(text) && !m_newCopy)
                takeOver(text);
        }
    }

    /// Reads the clipboard's text as its owner lists and gives it (2 s for each answer), serving
    /// its own copy meanwhile.
    bool read(QByteArray &text)
    {
        QByteArray targets;
        if (!convert(m_targets, targets))
            return false;
        std::vector<xcb_atom_t> listed(size_t(targets.size()) / sizeof(xcb_atom_t));
        std::memcpy(listed.data(), targets.constData(), listed.size() * sizeof(xcb_atom_t));
        return std::find(listed.begin(), listed.end(), m_utf8) != listed.end() && convert(m_utf8, text);
    }

    /// Asks the owner for the clipboard as `target` and reads what it gives in one piece.
    bool convert(xcb_atom_t target, QByteArray &value)
    {
        m_answered = false;
        m_answerProperty = XCB_ATOM_NONE;
        xcb_convert_selection(m_connection, m_window, m_clipboard, target, m_property, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(2);
        while (!m_answered && Clock::now() < deadline && !m_stop)
            serveWaiting(std::chrono::milliseconds(10));
        if (!m_answered || m_answerProperty == XCB_ATOM_NONE)
            return false;
        xcb_get_property_reply_t *reply = xcb_get_property_reply(m_connection,
            xcb_get_property(m_connection, 1, m_window, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr);
        const bool whole = reply != nullptr && reply->type != XCB_ATOM_NONE && reply->bytes_after == 0;
        if (whole)
            value = QByteArray(
                static_cast<const char *>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
        std::free(reply);
        return whole;
    }

    /// Claims the clipboard for `text` with the time of the note that told of its copy: should
    /// another program have copied since, the X server leaves its newer copy in place.
    void takeOver(const QByteArray &text)
    {
        m_served = text;
        xcb_set_selection_owner(m_connection, m_window, m_clipboard, m_copyTime);
        xcb_flush(m_connection);
    }

    /// Handles what came, waiting up to `wait` for something when nothing had come.
    void serveWaiting(std::chrono::milliseconds wait)
    {
        // A reply read meanwhile may have brought events along: they wait in xcb's queue, not on
        // the socket.
        bool handled = false;
        const auto handleEach = [this, &handled](const xcb_generic_event_t &event) {
            handled = true;
            handle(event);
        };
        handleEvents(m_connection, handleEach);
        if (handled)
            return;
        pollfd readable { xcb_get_file_descriptor(m_connection), POLLIN, 0 };
        ::poll(&readable, 1, int(wait.count()));
        handleEvents(m_connection, handleEach);
    }

    void handle(const xcb_generic_event_t &event)
    {
        const uint8_t type = event.response_type & 0x7f;
        if (type == m_ownerNote) {
            const auto &note = reinterpret_cast<const xcb_xfixes_selection_notify_event_t &>(event);
            if (note.selection == m_clipboard) {
                m_newCopy = note.owner != m_window && note.owner != XCB_WINDOW_NONE;
                m_copyTime = note.timestamp;
            }
            return;
        }
        switch (type) {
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
    /// The event that tells of a new owner of a selection.
    uint8_t m_ownerNote = 0;
    xcb_window_t m_window = XCB_WINDOW_NONE;
    xcb_atom_t m_clipboard = XCB_ATOM_NONE;
    xcb_atom_t m_utf8 = XCB_ATOM_NONE;
    xcb_atom_t m_targets = XCB_ATOM_NONE;
    xcb_atom_t m_property = XCB_ATOM_NONE;
    bool m_answered = false;
    xcb_atom_t m_answerProperty = XCB_ATOM_NONE;
    /// Another window has taken the clipboard since its copy was last looked at, at this time.
    bool m_newCopy = false;
    xcb_timestamp_t m_copyTime = XCB_CURRENT_TIME;
    QByteArray m_served;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

} // namespace quorvane::test
