#pragma once

#include "tests/support/XcbHelpers.h"

#include <QByteArray>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <thread>
#include <utility>
#include <vector>
#include <xcb/xcb.h>

namespace quorvane::test {

/// An X11 program on a thread of its own, so that it answers while the test's thread is busy (or
/// holds the X server): it takes the clipboard and answers `TARGETS` with its one type, that type
/// with its data, any other with a refusal. Its answers go one after the other, in the order the
/// questions came, each as `Answers` says.
class X11CopyOnAThread
{
public:
    struct Answers {
        /// Each answer goes this long after its question came (or was let go).
        std::chrono::milliseconds after { 0 };
        /// The answers wait until the test lets them go (`answerWaiting`).
        bool held = false;
        /// Before each answer the program asks the X server something and waits for the reply (as
        /// a program that looks up a name first does).
        bool asksServerFirst = false;
    };

    X11CopyOnAThread(const QByteArray &display, const char *type, QByteArray data, Answers answers)
        : m_connection(xcb_connect(display.constData(), nullptr))
        , m_data(std::move(data))
        , m_answers(answers)
    {
        if (xcb_connection_has_error(m_connection) != 0)
            return;
        m_window = createInputWindow(m_connection, 0);
        m_clipboard = internAtom(m_connection, "CLIPBOARD");
        m_atomType = internAtom(m_connection, "ATOM");
        for (const char *name : { "TARGETS", "UTF8_STRING", type })
            m_atoms.emplace(QByteArray(name), internAtom(m_connection, name));
        m_type = m_atoms.at(type);
        xcb_set_selection_owner(m_connection, m_window, m_clipboard, XCB_CURRENT_TIME);
        m_claimed = selectionOwner(m_connection, m_clipboard) == m_window;
        m_thread = std::thread([this]() { serve(); });
    }
    ~X11CopyOnAThread()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        xcb_disconnect(m_connection);
    }
    X11CopyOnAThread(const X11CopyOnAThread &) = delete;
    X11CopyOnAThread &operator=(const X11CopyOnAThread &) = delete;

    [[nodiscard]] bool claimed() const { return m_claimed; }
    [[nodiscard]] xcb_window_t window() const { return m_window; }
    /// How many questions for `target` ("TARGETS", "UTF8_STRING" or its type) have come.
    [[nodiscard]] int asked(const QByteArray &target) const
    {
        const std::lock_guard lock(m_mutex);
        const xcb_atom_t atom = m_atoms.at(target);
        return int(std::count_if(m_asked.begin(), m_asked.end(),
            [atom](const Question &question) { return question.request.target == atom; }));
    }
    /// How many questions for `target` have been answered.
    [[nodiscard]] int answered(const QByteArray &target) const
    {
        const std::lock_guard lock(m_mutex);
        const xcb_atom_t atom = m_atoms.at(target);
        return int(std::count_if(m_asked.begin(), m_asked.end(),
            [atom](const Question &question) { return question.request.target == atom && question.sent; }));
    }
    /// Whether any question has come.
    [[nodiscard]] bool askedAnything() const
    {
        const std::lock_guard lock(m_mutex);
        return !m_asked.empty();
    }
    /// Lets the questions that have come and wait be answered, in the order they came; only those
    /// for `target`, when given.
    void answerWaiting(const std::optional<QByteArray> &target = std::nullopt)
    {
        const std::lock_guard lock(m_mutex);
        for (Question &question : m_asked) {
            if (!target || question.request.target == m_atoms.at(*target))
                question.letGo = true;
        }
    }
    /// What it gives for its type from now on (an empty text: nothing, as a bridge that has lost
    /// its source).
    void setData(QByteArray data)
    {
        const std::lock_guard lock(m_mutex);
        m_data = std::move(data);
    }

private:
    struct Question {
        xcb_selection_request_event_t request;
        bool letGo = false;
        bool answered = false;
        /// The answer has gone to the X server.
        bool sent = false;
    };

    void serve()
    {
        pollfd descriptor { xcb_get_file_descriptor(m_connection), POLLIN, 0 };
        while (!m_stop && xcb_connection_has_error(m_connection) == 0) {
            ::poll(&descriptor, 1, 10);
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
                    const std::lock_guard lock(m_mutex);
                    m_asked.push_back({ *reinterpret_cast<xcb_selection_request_event_t *>(event), !m_answers.held });
                }
                std::free(event);
            }
            while (!m_stop && answerNext()) { }
        }
    }

    /// Answers the first question let go and not answered yet; false when there is none.
    bool answerNext()
    {
        xcb_selection_request_event_t request {};
        {
            const std::lock_guard lock(m_mutex);
            const auto next = std::find_if(m_asked.begin(), m_asked.end(),
                [](const Question &question) { return question.letGo && !question.answered; });
            if (next == m_asked.end())
                return false;
            next->answered = true;
            request = next->request;
        }
        if (m_answers.asksServerFirst)
            std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        if (m_answers.after.count() > 0)
            std::this_thread::sleep_for(m_answers.after);
        answer(request);
        xcb_flush(m_connection);
        const std::lock_guard lock(m_mutex);
        for (Question &question : m_asked) {
            if (question.answered && !question.sent)
                question.sent = true;
        }
        return true;
    }

    void answer(const xcb_selection_request_event_t &request)
    {
        xcb_atom_t property = request.property;
        if (request.target == m_atoms.at("TARGETS")) {
            const std::array<xcb_atom_t, 2> types { m_atoms.at("TARGETS"), m_type };
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, property, m_atomType, 32,
                uint32_t(types.size()), types.data());
        } else if (request.target == m_type) {
            const std::lock_guard lock(m_mutex);
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, property, m_type, 8,
                uint32_t(m_data.size()), m_data.constData());
        } else {
            property = XCB_ATOM_NONE;
        }
        answerSelectionRequest(m_connection, request, property);
    }

    xcb_connection_t *m_connection;
    QByteArray m_data;
    Answers m_answers;
    xcb_window_t m_window = XCB_WINDOW_NONE;
    xcb_atom_t m_clipboard = XCB_ATOM_NONE;
    xcb_atom_t m_atomType = XCB_ATOM_NONE;
    xcb_atom_t m_type = XCB_ATOM_NONE;
    std::map<QByteArray, xcb_atom_t> m_atoms;
    bool m_claimed = false;
    mutable std::mutex m_mutex;
    std::vector<Question> m_asked;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

} // namespace quorvane::test
