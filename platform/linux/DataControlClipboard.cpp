#include "platform/linux/DataControlClipboard.h"

#include "platform/linux/DataControlProtocol.h"
#include "platform/linux/X11Clipboard.h"
#include "platform/linux/X11ClipboardOpening.h"

#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTimer>

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <list>
#include <optional>
#include <poll.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quorvane::platform {

namespace {

Q_LOGGING_CATEGORY(lcClipboard, "dev.trelvo.quorvane.clipboard", QtInfoMsg)

namespace P = DataControlProtocol;
using Clock = std::chrono::steady_clock;

// The text is offered as UTF-8 under the names Wayland programs ask for first and under the one
// XWayland programs ask for (the compositor's bridge passes it on). Latin-1 "STRING" is left out:
// serving UTF-8 under it would garble every non-ASCII letter.
constexpr const char *offeredTypes[] = { "text/plain;charset=utf-8", "text/plain", "UTF8_STRING" };
constexpr char readBackType[] = "text/plain;charset=utf-8";

/// write(2) to a descriptor whose reader may have gone, without the SIGPIPE that would end the
/// process: the signal is blocked for the call and a pending one taken back.
ssize_t writeQuietly(int fd, const char *data, size_t size)
{
    sigset_t pipeOnly;
    sigset_t previous;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    const ssize_t written = ::write(fd, data, size);
    const int error = errno;
    if (written < 0 && error == EPIPE && !sigismember(&previous, SIGPIPE)) {
        const timespec noWait {};
        (void)sigtimedwait(&pipeOnly, nullptr, &noWait);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return written;
}

int millisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : int(std::min<long long>(left, 1000));
}

/// One client connection with the first seat and the protocol's manager bound (when offered).
class Connection
{
public:
    static std::unique_ptr<Connection> open(const QByteArray &name)
    {
        wl_display *display = wl_display_connect(name.constData());
        if (display == nullptr)
            return nullptr;
        std::unique_ptr<Connection> connection(new Connection(display));
        wl_registry_add_listener(connection->m_registry, &registryListener, connection.get());
        return connection;
    }

    ~Connection()
    {
        // Round trips the compositor has not answered yet: their answers will not be read.
        for (wl_callback *pending : m_pendingSyncs)
            wl_callback_destroy(pending);
        if (m_manager != nullptr)
            P::destroyManager(m_manager);
        if (m_seat != nullptr)
            wl_seat_destroy(m_seat);
        wl_registry_destroy(m_registry);
        wl_display_flush(m_display);
        wl_display_disconnect(m_display);
    }

    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    [[nodiscard]] wl_display *display() const { return m_display; }
    [[nodiscard]] int fd() const { return wl_display_get_fd(m_display); }
    [[nodiscard]] wl_seat *seat() const { return m_seat; }
    [[nodiscard]] wl_proxy *manager() const { return m_manager; }
    [[nodiscard]] bool broken() const { return wl_display_get_error(m_display) != 0; }

    /// Sends what is queued; a full socket is not an error (the rest goes with the next flush).
    bool flush() { return wl_display_flush(m_display) >= 0 || errno == EAGAIN; }

    /// Asks the compositor for a reply that comes after everything sent so far; `done()` tells
    /// when it came.
    void sync()
    {
        m_synced = false;
        m_sync = wl_display_sync(m_display);
        wl_callback_add_listener(m_sync, &syncListener, this);
        m_pendingSyncs.push_back(m_sync);
    }
    [[nodiscard]] bool synced() const { return m_synced; }
    /// When the last round trip asked for was answered.
    [[nodiscard]] Clock::time_point syncedAt() const { return m_syncedAt; }

private:
    explicit Connection(wl_display *display)
        : m_display(display)
        , m_registry(wl_display_get_registry(display))
    { }

    static void onGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
    {
        auto *self = static_cast<Connection *>(data);
        if (self->m_seat == nullptr && std::strcmp(interface, wl_seat_interface.name) == 0)
            self->m_seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        else if (self->m_manager == nullptr && std::strcmp(interface, P::managerName) == 0)
            self->m_manager = static_cast<wl_proxy *>(wl_registry_bind(registry, name, &P::managerInterface, 1));
    }
    static void onGlobalRemoved(void *, wl_registry *, uint32_t) { }
    static void onSyncDone(void *data, wl_callback *callback, uint32_t)
    {
        // The reply to a round trip given up on (the compositor was stuck) says nothing about
        // the requests sent since.
        auto *self = static_cast<Connection *>(data);
        if (callback == self->m_sync) {
            self->m_synced = true;
            self->m_syncedAt = Clock::now();
            self->m_sync = nullptr;
        }
        std::erase(self->m_pendingSyncs, callback);
        wl_callback_destroy(callback);
    }

    static constexpr wl_registry_listener registryListener { &Connection::onGlobal, &Connection::onGlobalRemoved };
    static constexpr wl_callback_listener syncListener { &Connection::onSyncDone };

    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    wl_seat *m_seat = nullptr;
    wl_proxy *m_manager = nullptr;
    wl_callback *m_sync = nullptr;
    /// Every round trip asked for and not answered yet, the ones given up on included.
    std::vector<wl_callback *> m_pendingSyncs;
    bool m_synced = false;
    Clock::time_point m_syncedAt {};
};

/// A pipe's read end drained into memory.
struct PipeRead {
    int fd = -1;
    QByteArray data;
    bool ended = false;

    void drain()
    {
        char chunk[16384];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) {
                data.append(chunk, n);
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR))
                ended = true;
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
    }
};

/// The selection one device announced, with the types of every offer it introduced.
struct OfferedSelection {
    std::vector<std::pair<wl_proxy *, std::vector<QByteArray>>> offers;
    wl_proxy *selection = nullptr;
    /// How many selections the device has announced.
    int announcements = 0;

    [[nodiscard]] bool selectionHas(const char *type) const
    {
        for (const auto &[offer, types] : offers) {
            if (offer == selection)
                return std::find(types.begin(), types.end(), QByteArray(type)) != types.end();
        }
        return false;
    }

    /// Keeps only the selection's offer (a device must destroy the ones a new selection replaced).
    void keepOnlySelection()
    {
        std::erase_if(offers, [this](const auto &entry) {
            if (entry.first == selection)
                return false;
            P::destroyOffer(entry.first);
            return true;
        });
    }

    void destroyAll()
    {
        selection = nullptr;
        keepOnlySelection();
    }

    static void onOffer(void *data, wl_proxy *offer, const char *type)
    {
        auto *self = static_cast<OfferedSelection *>(data);
        for (auto &[known, types] : self->offers) {
            if (known == offer)
                types.emplace_back(type);
        }
    }
    static void onDataOffer(void *data, wl_proxy *, wl_proxy *offer)
    {
        auto *self = static_cast<OfferedSelection *>(data);
        self->offers.push_back({ offer, {} });
        P::addListener(offer, offerListener, self);
    }
    static void onSelection(void *data, wl_proxy *, wl_proxy *offer)
    {
        auto *self = static_cast<OfferedSelection *>(data);
        self->selection = offer;
        ++self->announcements;
        self->keepOnlySelection();
    }
    static void onFinished(void *, wl_proxy *) { }
    static void onPrimarySelection(void *data, wl_proxy *, wl_proxy *)
    {
        // Not asked for (version 1), but an offer introduced for it must not be kept.
        static_cast<OfferedSelection *>(data)->keepOnlySelection();
    }

    static constexpr P::OfferListener offerListener { &OfferedSelection::onOffer };
    static constexpr P::DeviceListener deviceListener { &OfferedSelection::onDataOffer, &OfferedSelection::onSelection,
        &OfferedSelection::onFinished, &OfferedSelection::onPrimarySelection };
};

} // namespace

class DataControlClipboard::State
{
public:
    State(DataControlClipboard *owner, QByteArray display, QByteArray x11Display, std::chrono::milliseconds bound)
        : m_owner(owner)
        , m_displayName(std::move(display))
        , m_x11DisplayName(std::move(x11Display))
        , m_bound(bound)
    {
        m_stallCheck.setInterval(std::chrono::milliseconds(500));
        QObject::connect(&m_stallCheck, &QTimer::timeout, m_owner, [this]() { endStalledTransfers(); });
        // Answers that do not come, and the time to look again, wake nothing else.
        m_probeTicker.setInterval(std::chrono::milliseconds(100));
        QObject::connect(&m_probeTicker, &QTimer::timeout, m_owner, [this]() { dispatchX11(); });
    }

    ~State()
    {
        dropWriter();
        dropX11();
        dropX11Opening();
        for (Transfer &transfer : m_transfers) {
            if (transfer.notifier != nullptr)
                transfer.notifier->setEnabled(false);
            ::close(transfer.fd);
        }
    }

    Access access()
    {
        if (!ensureWriter())
            return Access::none;
        return m_device != nullptr ? Access::background : Access::focusOnly;
    }

    WriteOutcome writeText(const QString &text)
    {
        if (!ensureWriter() || m_device == nullptr)
            return WriteOutcome::unavailable;
        endGuard();
        const Clock::time_point deadline = Clock::now() + m_bound;
        const QByteArray expected = text.toUtf8();
        setSelection(expected);
        // Once the writer's own round trip is over, the compositor has taken the selection (and
        // has handed it on to X11 programs, where it does so: kwin while an X11 window is active).
        // The X11 side is written after that, so that its claim is the newer one.
        const bool waylandHeld = m_writer->flush() && roundtrip(*m_writer, deadline) && readBack(expected, deadline);
        // The X11 side is claimed whatever became of the Wayland side: left alone, it would go on
        // serving the older text to X11 programs. Claimed, not released: an emptied clipboard is
        // what a clipboard manager refills with the text it saw last, the older one. The claim
        // keeps to the same deadline; once that has passed, X11 programs get the new text all the
        // same (from this process, while it owns the clipboard) and the claim completes as the
        // event loop runs, unchecked.
        dropClosedWriter();
        m_claimOnceOpen.reset();
        const std::optional<bool> x11Open = ensureX11(deadline);
        if (!x11Open) {
            // Still connecting when the write's time ran out: the text is claimed once connected.
            m_claimOnceOpen = expected;
            return finishWrite(false);
        }
        const bool x11Claimed = *x11Open;
        const bool x11Held = !x11Claimed || x11Holds(expected, deadline, waylandHeld);
        // Whatever the checks found: the compositor's bridge may take the X11 clipboard once the
        // compositor gets to the new selection, also after the write gave up on it.
        if (x11Claimed && m_x11)
            startGuard();
        return finishWrite(waylandHeld && x11Held);
    }

private:
    /// The steps of the look into a lost X11 claim (see `guardClaim()`).
    enum class Probe { none, askingOwner, reading, confirming };

    /// Offers `text` as the Wayland selection.
    void setSelection(const QByteArray &text)
    {
        auto next = std::make_unique<Source>(Source { this, P::createSource(m_writer->manager()), text });
        P::addListener(next->proxy, sourceListener, next.get());
        for (const char *type : offeredTypes)
            P::offer(next->proxy, type);
        P::setSelection(m_device, next->proxy);
        // The older text is withdrawn only once the new one is the selection: destroyed first, it
        // would leave the clipboard empty for a moment, and a clipboard manager that puts the last
        // text back into an empty clipboard would then replace the new text with the old one.
        if (const std::unique_ptr<Source> previous = std::exchange(m_source, std::move(next)))
            P::destroySource(previous->proxy);
    }

    /// Drops the connection to the compositor once it has broken or been closed: the checks that
    /// follow would otherwise end at once with it.
    void dropClosedWriter()
    {
        if (m_writer && (m_writer->broken() || m_writerFinished)) {
            qCWarning(lcClipboard) << "clipboard: the compositor closed the clipboard connection";
            dropWriter();
        }
    }

    /// Drops a connection that broke during the write; the write's outcome.
    WriteOutcome finishWrite(bool held)
    {
        dropClosedWriter();
        if (m_x11 && m_x11->broken()) {
            qCWarning(lcClipboard) << "clipboard: the X server closed the clipboard connection";
            dropX11();
            startOpeningX11();
        }
        return held ? WriteOutcome::verified : WriteOutcome::notVerified;
    }

    /// A text offered as the selection: the source that offers it, and the text it serves.
    struct Source {
        State *state;
        wl_proxy *proxy;
        QByteArray text;
    };

    /// A paste in progress: the text asked for, written as fast as the reader takes it.
    struct Transfer {
        int fd = -1;
        QByteArray bytes;
        qsizetype offset = 0;
        QSocketNotifier *notifier = nullptr;
        Clock::time_point progressed;
    };

    /// A paste whose reader took nothing for this long is ended: a program that asked and never
    /// reads would otherwise hold a descriptor and the text for as long as it runs.
    static constexpr std::chrono::seconds stallLimit { 5 };

    bool ensureWriter()
    {
        if (m_writer && !m_writer->broken() && !m_writerFinished)
            return true;
        dropWriter();
        if (m_displayName.isEmpty())
            return false;
        std::unique_ptr<Connection> connection = Connection::open(m_displayName);
        if (!connection)
            return false;
        const Clock::time_point deadline = Clock::now() + m_bound;
        if (!roundtrip(*connection, deadline))
            return false;
        if (connection->manager() != nullptr && connection->seat() != nullptr) {
            m_device = P::getDevice(connection->manager(), connection->seat());
            P::addListener(m_device, writerDeviceListener, this);
        }
        m_writer = std::move(connection);
        m_writer->flush();
        m_notifier = new QSocketNotifier(m_writer->fd(), QSocketNotifier::Read, m_owner);
        QObject::connect(m_notifier, &QSocketNotifier::activated, m_owner, [this]() { dispatchWriter(); });
        // Where copies go through the protocol, the X11 side is written with each: connected to in
        // advance, the first copy finds it there.
        if (m_device != nullptr && !m_x11Unreachable)
            startOpeningX11();
        return true;
    }

    /// The X11 side, where the session has one (XWayland); its clipboard is written and checked
    /// with every text. Connecting waits on the X server (held by another client, stopped, or
    /// starting again), so it is done on a thread of its own, and waited for no longer than
    /// `deadline`. True when connected, false when the display cannot be reached, absent while it
    /// is still being connected to.
    std::optional<bool> ensureX11(Clock::time_point deadline)
    {
        if (m_x11 && !m_x11->broken())
            return true;
        dropX11();
        if (m_x11DisplayName.isEmpty())
            return false;
        startOpeningX11();
        pump(
            deadline, [this]() { return !m_x11Opening || m_x11Opening->done(); }, nullptr);
        takeOpenedX11();
        if (m_x11)
            return true;
        if (m_x11Opening)
            return std::nullopt;
        return false;
    }

    void startOpeningX11()
    {
        if (m_x11 || m_x11Opening || m_x11DisplayName.isEmpty())
            return;
        m_x11Opening = std::make_unique<X11ClipboardOpening>(m_x11DisplayName);
        if (m_x11Opening->fd() >= 0) {
            m_x11OpeningNotifier = new QSocketNotifier(m_x11Opening->fd(), QSocketNotifier::Read, m_owner);
            QObject::connect(m_x11OpeningNotifier, &QSocketNotifier::activated, m_owner, [this]() { takeOpenedX11(); });
        }
    }

    /// Takes the X11 side once it is connected; the text of a write that could not wait for that
    /// is claimed now, and a loss of that claim looked into as after any write.
    void takeOpenedX11()
    {
        if (!m_x11Opening || !m_x11Opening->done())
            return;
        std::unique_ptr<X11Clipboard> opened = m_x11Opening->take();
        dropX11Opening();
        const std::optional<QByteArray> pending = std::exchange(m_claimOnceOpen, std::nullopt);
        if (!opened) {
            if (!m_x11Unreachable)
                qCWarning(lcClipboard) << "clipboard: the X11 display cannot be reached; copies reach Wayland "
                                          "programs only, and only their side is checked";
            m_x11Unreachable = true;
            return;
        }
        m_x11Unreachable = false;
        m_x11 = std::move(opened);
        m_x11Notifier = new QSocketNotifier(m_x11->ownerFd(), QSocketNotifier::Read, m_owner);
        QObject::connect(m_x11Notifier, &QSocketNotifier::activated, m_owner, [this]() { dispatchX11(); });
        m_x11ReaderNotifier = new QSocketNotifier(m_x11->readerFd(), QSocketNotifier::Read, m_owner);
        QObject::connect(m_x11ReaderNotifier, &QSocketNotifier::activated, m_owner, [this]() { dispatchX11(); });
        if (pending) {
            m_x11->claim(*pending);
            startGuard();
        }
    }

    void dropX11Opening()
    {
        if (m_x11OpeningNotifier != nullptr) {
            m_x11OpeningNotifier->setEnabled(false);
            m_x11OpeningNotifier->deleteLater();
            m_x11OpeningNotifier = nullptr;
        }
        m_x11Opening.reset();
    }

    void dropX11()
    {
        for (QSocketNotifier **notifier : { &m_x11Notifier, &m_x11ReaderNotifier }) {
            if (*notifier != nullptr) {
                (*notifier)->setEnabled(false);
                (*notifier)->deleteLater();
                *notifier = nullptr;
            }
        }
        m_x11.reset();
    }

    /// Serves X11 programs' requests while the event loop runs.
    void dispatchX11()
    {
        if (!m_x11)
            return;
        m_x11->dispatch();
        if (m_x11->broken()) {
            qCWarning(lcClipboard) << "clipboard: the X server closed the clipboard connection";
            endGuard();
            dropX11();
            // XWayland may be starting again: the next copy finds it connected.
            startOpeningX11();
            return;
        }
        guardClaim();
    }

    /// For a while after a copy, a claim on the X11 clipboard that another window takes is looked
    /// into. The compositor's bridge of the Wayland clipboard (kwin's, while an X11 window is
    /// active) claims it for each new Wayland selection; that claim can reach the X server after
    /// this process's own, even after the check, or only once a stopped compositor goes on, and the
    /// bridge then answers no X11 program until the next copy. The clipboard is read as a program
    /// that pastes reads it (`X11Clipboard::Reading`): another program's copy stays, whatever it
    /// holds, and so does exactly this text served by another window (a bridge, a clipboard
    /// manager), which is looked at again now and then while the look lasts (a bridge can lose its
    /// source a moment later). Nothing, and the clipboard is claimed again (at most twice),
    /// provided the window that took it still owns it; what a window that took it meanwhile serves
    /// is looked at in turn. The look
    /// lasts until the compositor has answered a round trip asked for after the write, and the
    /// write's bound beyond.
    ///
    /// Called after every read of the X11 connections, in the event loop and while a write or a
    /// reconnection waits (`pump`): what was read then leaves nothing on the descriptors to wake
    /// the event loop for it, so every step the answers already in allow is taken at once. A loss
    /// noted while no look may run (during a write) is kept until one does.
    void guardClaim()
    {
        while (guardStep()) { }
        if (m_probe == Probe::none && !(m_lookAgainAt && guardRunning()))
            m_probeTicker.stop();
        else if (!m_probeTicker.isActive())
            m_probeTicker.start();
    }

    void startGuard()
    {
        m_guardClaims = 0;
        m_guardAwaitsCompositor = m_writer != nullptr;
        m_guardUntil = Clock::now() + m_bound;
        if (m_writer) {
            m_writer->sync();
            m_writer->flush();
        }
        // The check's answer and the note of a window taking the clipboard just after it can come
        // in one read, while the write still waited: the loss is kept for the look.
        guardClaim();
    }

    /// Whether a lost claim is still looked into.
    bool guardRunning()
    {
        if (m_guardAwaitsCompositor && (!m_writer || m_writer->synced())) {
            m_guardAwaitsCompositor = false;
            m_guardUntil = (m_writer ? m_writer->syncedAt() : Clock::now()) + m_bound;
        }
        return m_guardAwaitsCompositor || Clock::now() < m_guardUntil;
    }

    /// One step of the look into a lost claim; false when it waits for an answer (or has nothing
    /// to look into).
    bool guardStep()
    {
        switch (m_probe) {
        case Probe::none: {
            if (!guardRunning())
                return false;
            const bool lookAgain = m_lookAgainAt && Clock::now() >= *m_lookAgainAt;
            if (!m_x11->takeLoss() && !lookAgain)
                return false;
            m_lookAgainAt.reset();
            askOwner(Probe::askingOwner);
            return true;
        }
        case Probe::askingOwner:
            if (!m_x11->owner().has_value())
                return giveUpOnSilentServer();
            m_lossOwner = *m_x11->owner();
            if (m_lossOwner == m_x11->window()) {
                endProbe(false); // claimed again meanwhile
                return true;
            }
            m_probe = Probe::reading;
            m_x11->startReadBack(readLimits);
            return true;
        case Probe::reading:
            if (!m_x11->readBack().has_value())
                return false;
            switch (*m_x11->readBack()) {
            case X11Clipboard::Reading::nothing:
                askOwner(Probe::confirming);
                break;
            case X11Clipboard::Reading::ours:
                endProbe(false);
                m_lookAgainAt = Clock::now() + lookAgainAfter;
                break;
            case X11Clipboard::Reading::anotherCopy:
                qCInfo(lcClipboard).noquote()
                    << "clipboard: the X11 clipboard went to another program's copy; left alone"
                    << QStringLiteral("(window 0x%1)").arg(m_lossOwner, 0, 16);
                endProbe(true);
                break;
            }
            return true;
        case Probe::confirming:
            if (!m_x11->owner().has_value())
                return giveUpOnSilentServer();
            if (*m_x11->owner() != m_lossOwner) {
                // Another window has taken the clipboard meanwhile: what it serves is looked at in
                // turn (a program that copied stays; a bridge may claim for a selection that is
                // already gone).
                endProbe(false);
                if (*m_x11->owner() != m_x11->window())
                    m_lookAgainAt = Clock::now();
                return true;
            }
            if (m_guardClaims >= maxGuardClaims) {
                endProbe(false);
                return true;
            }
            endProbe(false);
            ++m_guardClaims;
            qCInfo(lcClipboard).noquote()
                << "clipboard: the X11 clipboard went to a window that does not serve the copy; claimed again"
                << QStringLiteral("(window 0x%1)").arg(m_lossOwner, 0, 16);
            m_x11->claim(QByteArray(m_x11->text()));
            return true;
        }
        return false;
    }

    /// Asks the X server which window owns the clipboard.
    void askOwner(Probe next)
    {
        m_probe = next;
        m_probeAskedAt = Clock::now();
        m_x11->askOwner();
    }

    /// An X server that does not say who owns the clipboard in time (another client holds it)
    /// ends the look into this loss.
    bool giveUpOnSilentServer()
    {
        if (Clock::now() - m_probeAskedAt < serverAnswerLimit)
            return false;
        endProbe(false);
        return true;
    }

    /// `anotherCopy`: another program has copied since; the guard ends.
    void endProbe(bool anotherCopy)
    {
        m_probe = Probe::none;
        m_lookAgainAt.reset();
        if (anotherCopy) {
            m_guardAwaitsCompositor = false;
            m_guardUntil = {};
        }
    }

    void endGuard()
    {
        m_guardAwaitsCompositor = false;
        m_guardUntil = {};
        m_guardClaims = 0;
        m_probe = Probe::none;
        m_lookAgainAt.reset();
        m_probeTicker.stop();
    }

    void dropWriter()
    {
        releaseSource();
        if (m_notifier != nullptr) {
            m_notifier->setEnabled(false);
            m_notifier->deleteLater();
            m_notifier = nullptr;
        }
        m_writerSelection.destroyAll();
        if (m_device != nullptr) {
            P::destroyDevice(m_device);
            m_device = nullptr;
        }
        m_writer.reset();
        m_writerFinished = false;
    }

    /// Stops serving the text written last.
    void releaseSource()
    {
        if (m_source) {
            P::destroySource(m_source->proxy);
            m_source.reset();
            if (m_writer)
                m_writer->flush();
        }
    }

    /// Reads what the compositor sent to the writer while the event loop runs.
    void dispatchWriter()
    {
        if (!m_writer)
            return;
        wl_display *display = m_writer->display();
        while (wl_display_prepare_read(display) != 0)
            wl_display_dispatch_pending(display);
        pollfd readable { m_writer->fd(), POLLIN, 0 };
        if (::poll(&readable, 1, 0) > 0)
            wl_display_read_events(display);
        else
            wl_display_cancel_read(display);
        wl_display_dispatch_pending(display);
        m_writer->flush();
        if (m_writer->broken() || m_writerFinished) {
            qCWarning(lcClipboard) << "clipboard: the compositor closed the clipboard connection";
            dropWriter();
        }
    }

    bool roundtrip(Connection &connection, Clock::time_point deadline)
    {
        connection.sync();
        return pump(
            deadline, [&connection]() { return connection.synced(); }, &connection);
    }

    /// Reads the clipboard back through a connection of its own, as a program that pastes would,
    /// while this process keeps serving it; true when it holds exactly `expected`.
    bool readBack(const QByteArray &expected, Clock::time_point deadline)
    {
        std::unique_ptr<Connection> reader = Connection::open(m_displayName);
        if (!reader || !roundtrip(*reader, deadline) || reader->manager() == nullptr || reader->seat() == nullptr)
            return false;
        OfferedSelection offered;
        wl_proxy *device = P::getDevice(reader->manager(), reader->seat());
        P::addListener(device, OfferedSelection::deviceListener, &offered);
        // The current selection is announced to every new device.
        bool same = false;
        if (pump(
                deadline, [&offered]() { return offered.announcements > 0; }, reader.get())) {
            // The selection can be replaced while it is read: a clipboard manager takes the copy
            // over with its own (sway hands it on from the X11 side as a new selection), and an
            // offer of a replaced selection gives nothing. Such a read tells nothing: the newer
            // selection is read in turn. The compositor has announced it by the time it answers a
            // round trip.
            int read = 0;
            while (offered.announcements != read && offered.selectionHas(readBackType)) {
                read = offered.announcements;
                same = offerHolds(*reader, offered.selection, expected, deadline);
                if (same || !roundtrip(*reader, deadline))
                    break;
            }
        }
        offered.destroyAll();
        P::destroyDevice(device);
        return same;
    }

    /// Reads `offer` through `reader`, as a program that pastes would; true when it gives exactly
    /// `expected`.
    bool offerHolds(Connection &reader, wl_proxy *offer, const QByteArray &expected, Clock::time_point deadline)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
        P::receive(offer, readBackType, ends[1]);
        reader.flush();
        ::close(ends[1]);
        PipeRead pipe { ends[0], {}, false };
        const bool same = pump(
                              deadline, [&pipe]() { return pipe.ended; }, &reader, &pipe)
            && pipe.data == expected;
        ::close(ends[0]);
        return same;
    }

    /// Makes `expected` the X11 clipboard and reads it back through another X11 connection.
    /// `compositorAnswers`: the compositor has just taken the Wayland selection and answers.
    bool x11Holds(const QByteArray &expected, Clock::time_point deadline, bool compositorAnswers)
    {
        // The compositor may react to the new Wayland selection by taking the X11 clipboard itself,
        // to hand the Wayland text to X11 programs (kwin does while an X11 window is active), and
        // that can reach the X server after this claim: a bridge that then serves nothing. What X11
        // programs paste decides: exactly this text, whoever serves it (this process, a bridge, a
        // clipboard manager that offers the same text again), is held; another program's copy is
        // left alone; nothing, and the clipboard is claimed again (its time is newer, so it stays).
        bool confirmed = !compositorAnswers || !m_writer;
        for (int attempt = 0; attempt < 3; ++attempt) {
            m_x11->claim(expected);
            if (!pump(
                    deadline, [this]() { return m_x11->claimed().has_value(); }, nullptr))
                return false;
            std::optional<X11Clipboard::Reading> reading = x11Reading(deadline);
            if (reading != X11Clipboard::Reading::ours) {
                if (reading == X11Clipboard::Reading::nothing)
                    continue;
                return false;
            }
            if (confirmed)
                return true;
            // kwin's claim can also land just after the read-back (seen within the same
            // millisecond). Once the compositor has answered one more round trip it has sent its
            // claim: the server is asked once more who owns the clipboard (a question a silent
            // bridge cannot hold up, as a read-back through it could), and what a new owner
            // serves is looked at as above.
            confirmed = true;
            if (!roundtrip(*m_writer, deadline))
                return false;
            m_x11->confirmClaim();
            if (!pump(
                    deadline, [this]() { return m_x11->claimed().has_value(); }, nullptr))
                return false;
            if (m_x11->claimed().value_or(false))
                return true;
            reading = x11Reading(deadline);
            if (reading == X11Clipboard::Reading::ours)
                return true;
            if (reading != X11Clipboard::Reading::nothing)
                return false;
        }
        return false;
    }

    /// What X11 programs paste now, read within `deadline`; absent when it was not read in time.
    std::optional<X11Clipboard::Reading> x11Reading(Clock::time_point deadline)
    {
        m_x11->startReadBack(readLimits);
        if (!pump(
                deadline, [this]() { return m_x11->readBack().has_value(); }, nullptr))
            return std::nullopt;
        return m_x11->readBack();
    }

    /// Serves the writer (its pastes included), the X11 side and `other` until `done()` or the
    /// deadline; false on the deadline or when a connection breaks. `pipe`, when given, is drained
    /// on the way. Nothing here waits on the application's event loop.
    bool pump(
        Clock::time_point deadline, const std::function<bool()> &done, Connection *other, PipeRead *pipe = nullptr)
    {
        for (;;) {
            std::vector<Connection *> connections;
            if (m_writer)
                connections.push_back(m_writer.get());
            if (other != nullptr && other != m_writer.get())
                connections.push_back(other);
            for (Connection *connection : connections) {
                wl_display_dispatch_pending(connection->display());
                if (!connection->flush() || connection->broken())
                    return false;
            }
            if (m_x11) {
                m_x11->dispatch();
                if (m_x11->broken())
                    return false;
                guardClaim();
            }
            if (done())
                return true;
            if (Clock::now() >= deadline)
                return false;

            for (Connection *connection : connections) {
                while (wl_display_prepare_read(connection->display()) != 0)
                    wl_display_dispatch_pending(connection->display());
            }
            std::vector<pollfd> fds;
            for (Connection *connection : connections)
                fds.push_back({ connection->fd(), POLLIN, 0 });
            if (m_x11) {
                fds.push_back({ m_x11->ownerFd(), POLLIN, 0 });
                fds.push_back({ m_x11->readerFd(), POLLIN, 0 });
            }
            // (Once done, the descriptor stays readable until the connection is taken.)
            if (m_x11Opening && m_x11Opening->fd() >= 0 && !m_x11Opening->done())
                fds.push_back({ m_x11Opening->fd(), POLLIN, 0 });
            const size_t pipeIndex = fds.size();
            if (pipe != nullptr && !pipe->ended)
                fds.push_back({ pipe->fd, POLLIN, 0 });
            const size_t firstTransfer = fds.size();
            for (const Transfer &transfer : m_transfers)
                fds.push_back({ transfer.fd, POLLOUT, 0 });
            // A reply the X11 side awaits may already sit in its connection's buffer, where the
            // descriptor does not show it: look again soon.
            int timeout = millisecondsUntil(deadline);
            if (m_x11 && m_x11->awaitsReply())
                timeout = std::min(timeout, 10);
            const int ready = ::poll(fds.data(), nfds_t(fds.size()), timeout);
            for (size_t i = 0; i < connections.size(); ++i) {
                if (ready > 0 && fds[i].revents != 0)
                    wl_display_read_events(connections[i]->display());
                else
                    wl_display_cancel_read(connections[i]->display());
            }
            if (ready <= 0)
                continue;
            if (pipe != nullptr && !pipe->ended && fds[pipeIndex].revents != 0)
                pipe->drain();
            size_t next = firstTransfer;
            for (auto it = m_transfers.begin(); it != m_transfers.end() && next < fds.size(); ++next) {
                auto current = it++;
                if (fds[next].revents != 0)
                    resume(current);
            }
        }
    }

    void serve(int fd, const QByteArray &text)
    {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        m_transfers.push_back(Transfer { fd, text, 0, nullptr, Clock::now() });
        auto transfer = std::prev(m_transfers.end());
        if (!resume(transfer))
            return;
        transfer->notifier = new QSocketNotifier(fd, QSocketNotifier::Write, m_owner);
        QObject::connect(transfer->notifier, &QSocketNotifier::activated, m_owner, [this, fd]() {
            for (auto it = m_transfers.begin(); it != m_transfers.end(); ++it) {
                if (it->fd == fd) {
                    resume(it);
                    return;
                }
            }
        });
        if (!m_stallCheck.isActive())
            m_stallCheck.start();
    }

    /// Writes what the reader takes now; false once the transfer is over (and removed).
    bool resume(std::list<Transfer>::iterator transfer)
    {
        while (transfer->offset < transfer->bytes.size()) {
            const ssize_t n = writeQuietly(transfer->fd, transfer->bytes.constData() + transfer->offset,
                size_t(transfer->bytes.size() - transfer->offset));
            if (n > 0) {
                transfer->offset += n;
                transfer->progressed = Clock::now();
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return true;
            break; // the reader went away
        }
        end(transfer);
        return false;
    }

    void end(std::list<Transfer>::iterator transfer)
    {
        if (transfer->notifier != nullptr) {
            transfer->notifier->setEnabled(false);
            transfer->notifier->deleteLater();
        }
        ::close(transfer->fd);
        m_transfers.erase(transfer);
        if (m_transfers.empty())
            m_stallCheck.stop();
    }

    void endStalledTransfers()
    {
        const Clock::time_point now = Clock::now();
        for (auto it = m_transfers.begin(); it != m_transfers.end();) {
            auto current = it++;
            if (now - current->progressed >= stallLimit) {
                qCInfo(lcClipboard) << "clipboard: ended a paste that took nothing for" << stallLimit.count() << "s";
                end(current);
            }
        }
    }

    static void onSend(void *data, wl_proxy *, const char *, int32_t fd)
    {
        // Every offered type is the same UTF-8 text.
        auto *source = static_cast<Source *>(data);
        source->state->serve(fd, source->text);
    }
    static void onCancelled(void *, wl_proxy *)
    {
        // Another source took the clipboard. Pastes asked of this one before that are still
        // served: among them the read-back of a write, when the compositor has just handed the
        // selection over to its bridge of the X11 clipboard, which holds the same text (kwin does
        // so while an X11 window is active). The next write withdraws it.
    }
    static void onWriterDataOffer(void *data, wl_proxy *device, wl_proxy *offer)
    {
        OfferedSelection::onDataOffer(&static_cast<State *>(data)->m_writerSelection, device, offer);
    }
    static void onWriterSelection(void *data, wl_proxy *device, wl_proxy *offer)
    {
        OfferedSelection::onSelection(&static_cast<State *>(data)->m_writerSelection, device, offer);
    }
    static void onWriterFinished(void *data, wl_proxy *) { static_cast<State *>(data)->m_writerFinished = true; }
    static void onWriterPrimarySelection(void *data, wl_proxy *device, wl_proxy *offer)
    {
        OfferedSelection::onPrimarySelection(&static_cast<State *>(data)->m_writerSelection, device, offer);
    }

    static constexpr P::SourceListener sourceListener { &State::onSend, &State::onCancelled };
    static constexpr P::DeviceListener writerDeviceListener { &State::onWriterDataOffer, &State::onWriterSelection,
        &State::onWriterFinished, &State::onWriterPrimarySelection };

    DataControlClipboard *m_owner;
    QByteArray m_displayName;
    QByteArray m_x11DisplayName;
    std::chrono::milliseconds m_bound;
    std::unique_ptr<Connection> m_writer;
    QSocketNotifier *m_notifier = nullptr;
    wl_proxy *m_device = nullptr;
    bool m_writerFinished = false;
    /// The writer's device announces every selection too; its offers are only released.
    OfferedSelection m_writerSelection;
    std::unique_ptr<Source> m_source;
    std::list<Transfer> m_transfers;
    QTimer m_stallCheck;
    std::unique_ptr<X11Clipboard> m_x11;
    QSocketNotifier *m_x11Notifier = nullptr;
    QSocketNotifier *m_x11ReaderNotifier = nullptr;
    std::unique_ptr<X11ClipboardOpening> m_x11Opening;
    QSocketNotifier *m_x11OpeningNotifier = nullptr;
    /// The text of a write whose time ran out while the X11 side was being connected to.
    std::optional<QByteArray> m_claimOnceOpen;
    bool m_x11Unreachable = false;
    /// A lost X11 claim is looked into while the compositor has not answered the round trip asked
    /// for after the write, and until then (see `guardClaim()`).
    bool m_guardAwaitsCompositor = false;
    Clock::time_point m_guardUntil {};
    int m_guardClaims = 0;
    Probe m_probe = Probe::none;
    Clock::time_point m_probeAskedAt {};
    uint32_t m_lossOwner = 0;
    /// When this text served by another window is looked at again.
    std::optional<Clock::time_point> m_lookAgainAt;
    QTimer m_probeTicker;
    static constexpr int maxGuardClaims = 2;
    /// How long the owner of the X11 clipboard is waited for in a read-back. A program that answers
    /// one request at a time, each after a few seconds, answers the readers that asked before this
    /// process first (a paste, the compositor's bridge), which no one can see: an answer within
    /// 15 s of the question still counts (an owner that answers each request in 4 s, with two
    /// readers ahead). Its list of types not come within 3 s, its text is asked for as well.
    static constexpr X11Clipboard::ReadLimits readLimits { std::chrono::seconds(3), std::chrono::seconds(15),
        std::chrono::seconds(30) };
    /// How long the X server has to say which window owns the clipboard.
    static constexpr std::chrono::milliseconds serverAnswerLimit { 3000 };
    static constexpr std::chrono::milliseconds lookAgainAfter { 250 };
};

DataControlClipboard::DataControlClipboard(
    QByteArray display, QByteArray x11Display, std::chrono::milliseconds bound, QObject *parent)
    : QObject(parent)
    , m_state(std::make_unique<State>(this, std::move(display), std::move(x11Display), bound))
{ }

DataControlClipboard::~DataControlClipboard() = default;

WaylandClipboard::Access DataControlClipboard::access()
{
    return m_state->access();
}

WaylandClipboard::WriteOutcome DataControlClipboard::writeText(const QString &text)
{
    return m_state->writeText(text);
}

} // namespace quorvane::platform
