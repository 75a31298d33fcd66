#pragma once

#include "tests/support/XcbHelpers.h"

#include <QByteArray>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <utility>
#include <vector>
#include <xcb/xcb.h>

namespace quorvane::test {

/// An X11 program that copies as other programs do, on a connection of its own: it takes the
/// clipboard with the server's present time and serves the types it was given (an image, a file
/// list, Latin-1 text...), each answer after a delay if asked (a slow program), and its data in
/// increments if asked (as programs send long texts). Tells "offered" (or "not offered") once it
/// has claimed the clipboard, and "lost" when another window takes it.
class X11CopyingProgram
{
public:
    struct Offer {
        QByteArray type;
        /// A null one is listed among the types but refused when asked for.
        QByteArray data;
    };

    /// How it answers.
    struct Answers {
        /// Each answer goes this long after its question came (a slow program).
        std::chrono::milliseconds delay { 0 };
        /// One question at a time, each answered `delay` after the one before, as a program that
        /// waits before each answer does: questions that come meanwhile wait their turn.
        bool oneAtATime = false;
        /// Data in increments of `pieceSize` bytes, each sent `pieceDelay` after the reader asked
        /// for it by deleting the one before.
        bool incremental = false;
        qsizetype pieceSize = 4096;
        std::chrono::milliseconds pieceDelay { 0 };
        /// Whether the size it announces for data sent in increments is the data's (else 0, the
        /// least a reader may take it for).
        bool announcesSize = true;
    };

    X11CopyingProgram(std::vector<Offer> offers, Answers answers, std::function<void(const QString &)> tell)
        : m_offers(std::move(offers))
        , m_answers(answers)
        , m_tell(std::move(tell))
    { }
    ~X11CopyingProgram()
    {
        m_notifier.reset();
        if (m_connection != nullptr)
            xcb_disconnect(m_connection);
    }
    X11CopyingProgram(const X11CopyingProgram &) = delete;
    X11CopyingProgram &operator=(const X11CopyingProgram &) = delete;

    /// The window that owns its copy.
    [[nodiscard]] xcb_window_t window() const { return m_window; }
    /// How many pieces of data sent in increments readers have been sent (the empty last ones not
    /// counted).
    [[nodiscard]] int piecesSent() const { return m_piecesSent; }

    /// Connects to `display` (DISPLAY's when empty) and copies; false when it cannot be reached.
    bool start(const QByteArray &display = QByteArray())
    {
        m_connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
        if (xcb_connection_has_error(m_connection) != 0)
            return false;
        m_window = createInputWindow(m_connection, XCB_EVENT_MASK_PROPERTY_CHANGE);
        m_clipboard = internAtom(m_connection, "CLIPBOARD");
        m_targets = internAtom(m_connection, "TARGETS");
        m_timestamp = internAtom(m_connection, "TIMESTAMP");
        m_incr = internAtom(m_connection, "INCR");
        m_atomType = internAtom(m_connection, "ATOM");
        for (const Offer &offer : m_offers)
            m_types.push_back(internAtom(m_connection, offer.type.constData()));
        // A zero-length append changes nothing; its note carries the server's present time.
        const xcb_atom_t timeProperty = internAtom(m_connection, "_QUORVANE_TEST_TIME");
        xcb_change_property(
            m_connection, XCB_PROP_MODE_APPEND, m_window, timeProperty, XCB_ATOM_INTEGER, 32, 0, nullptr);
        xcb_flush(m_connection);
        m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this]() { dispatch(); });
        dispatch();
        return true;
    }

private:
    /// A text sent in pieces: the next one goes once the reader has deleted the one before.
    struct Transfer {
        xcb_window_t requestor;
        xcb_atom_t property;
        xcb_atom_t type;
        QByteArray data;
        qsizetype sent = 0;
        bool done = false;
    };

    void dispatch()
    {
        handleEvents(m_connection, [this](const xcb_generic_event_t &event) { handle(event); });
    }

    void handle(const xcb_generic_event_t &event)
    {
        switch (event.response_type & 0x7f) {
        case XCB_PROPERTY_NOTIFY: {
            const auto &note = reinterpret_cast<const xcb_property_notify_event_t &>(event);
            if (note.window == m_window && m_time == 0) {
                m_time = note.time;
                xcb_set_selection_owner(m_connection, m_window, m_clipboard, m_time);
                xcb_get_selection_owner_reply_t *owner = xcb_get_selection_owner_reply(
                    m_connection, xcb_get_selection_owner(m_connection, m_clipboard), nullptr);
                m_tell(owner != nullptr && owner->owner == m_window ? QStringLiteral("offered")
                                                                    : QStringLiteral("not offered"));
                std::free(owner);
            } else if (note.state == XCB_PROPERTY_DELETE) {
                if (m_answers.pieceDelay.count() > 0)
                    QTimer::singleShot(m_answers.pieceDelay, m_notifier.get(),
                        [this, requestor = note.window, property = note.atom]() {
                            sendNextPiece(requestor, property);
                            xcb_flush(m_connection);
                        });
                else
                    sendNextPiece(note.window, note.atom);
            }
            break;
        }
        case XCB_SELECTION_CLEAR:
            m_tell(QStringLiteral("lost"));
            break;
        case XCB_SELECTION_REQUEST: {
            const auto request = reinterpret_cast<const xcb_selection_request_event_t &>(event);
            if (m_answers.oneAtATime) {
                m_waiting.push_back(request);
                if (m_waiting.size() == 1)
                    answerInTurn();
            } else if (m_answers.delay.count() > 0) {
                QTimer::singleShot(m_answers.delay, m_notifier.get(), [this, request]() {
                    answer(request);
                    xcb_flush(m_connection);
                });
            } else {
                answer(request);
            }
            break;
        }
        default:
            break;
        }
    }

    /// Answers the first question that waits `delay` from now, then the next in turn.
    void answerInTurn()
    {
        QTimer::singleShot(m_answers.delay, m_notifier.get(), [this]() {
            answer(m_waiting.front());
            xcb_flush(m_connection);
            m_waiting.pop_front();
            if (!m_waiting.empty())
                answerInTurn();
        });
    }

    void answer(const xcb_selection_request_event_t &request)
    {
        const xcb_atom_t property = request.property != XCB_ATOM_NONE ? request.property : request.target;
        bool served = true;
        if (request.target == m_targets) {
            std::vector<xcb_atom_t> targets { m_targets, m_timestamp };
            targets.insert(targets.end(), m_types.begin(), m_types.end());
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, property, m_atomType, 32,
                uint32_t(targets.size()), targets.data());
        } else if (request.target == m_timestamp) {
            xcb_change_property(
                m_connection, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_INTEGER, 32, 1, &m_time);
        } else if (const Offer *offer = offerOf(request.target); offer == nullptr || offer->data.isNull()) {
            served = false;
        } else if (m_answers.incremental) {
            // Told of the reader's deletions from now on; its first one asks for the first piece.
            const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(m_connection, request.requestor, XCB_CW_EVENT_MASK, &events);
            const uint32_t size = m_answers.announcesSize ? uint32_t(offer->data.size()) : 0;
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, property, m_incr, 32, 1, &size);
            m_transfers.push_back(Transfer { request.requestor, property, request.target, offer->data });
        } else {
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, property, request.target, 8,
                uint32_t(offer->data.size()), offer->data.constData());
        }
        answerSelectionRequest(m_connection, request, served ? property : xcb_atom_t(XCB_ATOM_NONE));
    }

    void sendNextPiece(xcb_window_t requestor, xcb_atom_t property)
    {
        for (auto it = m_transfers.begin(); it != m_transfers.end(); ++it) {
            if (it->requestor != requestor || it->property != property)
                continue;
            if (it->done) {
                m_transfers.erase(it);
                return;
            }
            const qsizetype size = std::min(m_answers.pieceSize, it->data.size() - it->sent);
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, it->type, 8, uint32_t(size),
                it->data.constData() + it->sent);
            it->sent += size;
            if (size > 0)
                ++m_piecesSent;
            // The last piece is an empty one.
            it->done = size == 0;
            return;
        }
    }

    const Offer *offerOf(xcb_atom_t type) const
    {
        for (size_t i = 0; i < m_types.size(); ++i) {
            if (m_types[i] == type)
                return &m_offers[i];
        }
        return nullptr;
    }

    std::vector<Offer> m_offers;
    Answers m_answers;
    std::function<void(const QString &)> m_tell;
    xcb_connection_t *m_connection = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
    xcb_window_t m_window = XCB_WINDOW_NONE;
    xcb_timestamp_t m_time = 0;
    xcb_atom_t m_clipboard = XCB_ATOM_NONE;
    xcb_atom_t m_targets = XCB_ATOM_NONE;
    xcb_atom_t m_timestamp = XCB_ATOM_NONE;
    xcb_atom_t m_incr = XCB_ATOM_NONE;
    xcb_atom_t m_atomType = XCB_ATOM_NONE;
    std::vector<xcb_atom_t> m_types;
    std::list<Transfer> m_transfers;
    int m_piecesSent = 0;
    /// The questions that wait their turn, the one being answered first.
    std::deque<xcb_selection_request_event_t> m_waiting;
};

} // namespace quorvane::test
