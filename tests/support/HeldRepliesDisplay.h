#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <thread>

namespace quorvane::test {

/// A display (":N") that passes everything between its clients and a real X server, with one
/// delay: once a client has sent an event to another client (a question to the window manager,
/// say), the event goes on together with the client's next request, and what the server sends the
/// client then waits until a change of one property (the answer) reaches it; all go in one write.
/// The client thus reads the reply to its next request and the answer's change together, as it
/// may on a busy machine; a client that takes its events only to wait for the next one misses the
/// answer.
class HeldRepliesDisplay
{
public:
    /// Passes on to `display` (":N", a server on this machine's local sockets); holds until a
    /// change of `property` (an atom of that server).
    HeldRepliesDisplay(const QString &display, uint32_t property);
    ~HeldRepliesDisplay();
    HeldRepliesDisplay(const HeldRepliesDisplay &) = delete;
    HeldRepliesDisplay &operator=(const HeldRepliesDisplay &) = delete;

    /// Whether clients can connect to `name()`.
    [[nodiscard]] bool isReady() const { return m_listener >= 0; }
    /// ":M", the display clients connect to.
    [[nodiscard]] QString name() const { return QStringLiteral(":%1").arg(m_number); }
    /// How often a reply waited for the property's change to go with it.
    [[nodiscard]] int heldReplies() const { return m_heldReplies.load(); }

private:
    void run();

    QString m_server;
    uint32_t m_property = 0;
    int m_number = -1;
    int m_listener = -1;
    int m_stop[2] = { -1, -1 };
    std::atomic<int> m_heldReplies { 0 };
    std::thread m_thread;
};

} // namespace quorvane::test
