/*
 * A Wayland server for tests, run on its own thread, that offers a seat and a clipboard manager
 * and keeps one current selection: a client's source, the server's own text, or nothing. Clients
 * create sources and devices through the manager; setting a selection cancels the old source and
 * announces the new one to every device with a fresh offer, and each offer keeps the selection it
 * was made for, so reads go to that source or are written from that text. The server's thread
 * alone touches sources, devices and the selection while it runs; replacement texts, the change
 * log, the live source count and the freeze flags are shared with the test's thread under one
 * mutex. Freezing blocks the event loop itself on a condition variable, either when an eventfd
 * wakes it or right after a read it was asked to stop after.
 */
#include "tests/support/FakeClipboardCompositor.h"

#include "platform/linux/DataControlProtocol.h"
#include "platform/linux/UnixSocketAddress.h"

#include <QFile>

#include <wayland-server.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quorvane::test {

namespace {

namespace P = platform::DataControlProtocol;

// Event opcodes, in the protocol's order.
enum : uint32_t { deviceDataOffer = 0, deviceSelection = 1 };
enum : uint32_t { sourceSend = 0, sourceCancelled = 1 };
enum : uint32_t { offerOffer = 0 };

/// A client's source: its types, and its resource while it exists.
struct SourceData {
    // Set to null when the resource is destroyed, so offers still holding this data see that the
    // source is gone and send it nothing.
    wl_resource *resource = nullptr;
    std::vector<std::string> types;
    // Set the first time the source becomes the selection; setting it again posts a protocol error
    // on the device.
    bool used = false;
};

/// What the clipboard holds: nothing, a client's source, or the compositor's own text.
struct Selection {
    std::shared_ptr<SourceData> source;
    std::shared_ptr<const QByteArray> ownText;

    [[nodiscard]] bool empty() const { return !source && !ownText; }
};

} // namespace

// Owns the display and its thread; each public method of FakeClipboardCompositor forwards to one
// of its methods.
class FakeClipboardCompositor::Server
{
public:
    // Any failure before the thread starts leaves `running()` false and no thread, with the
    // display still created so the destructor can destroy it.
    explicit Server(const QByteArray &path)
    {
        m_display = wl_display_create();
        const std::optional<sockaddr_un> address = platform::unixSocketAddress(path);
        const int fd = address ? ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
        if (fd < 0)
            return;
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&*address), sizeof *address) != 0 || ::listen(fd, 16) != 0
            || wl_display_add_socket_fd(m_display, fd) != 0) {
            ::close(fd);
            return;
        }
        // `this` is handed to every bind as its data, and from there to each resource the server
        // creates.
        wl_global_create(m_display, &wl_seat_interface, 1, this, &Server::bindSeat);
        wl_global_create(m_display, &P::managerInterface, 1, this, &Server::bindManager);
        // Nonblocking and watched by the event loop: `freeze()` writes to it so that the server's
        // thread runs `onWake` and stops there.
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_wake < 0)
            return;
        m_wakeSource = wl_event_loop_add_fd(
            wl_display_get_event_loop(m_display), m_wake, WL_EVENT_READABLE, &Server::onWake, this);
        m_running = true;
        // `wl_display_run` returns only after `wl_display_terminate`, called from the destructor.
        m_thread = std::thread([this]() { wl_display_run(m_display); });
    }

    ~Server()
    {
        // A frozen thread has to be released first, or `join()` would wait forever on it.
        thaw();
        if (m_thread.joinable()) {
            wl_display_terminate(m_display);
            m_thread.join();
        }
        // Destroying the clients destroys their sources; with this flag set, `sourceDestroyed` no
        // longer empties the selection or posts events to devices that are going away.
        m_closing = true;
        wl_display_destroy_clients(m_display);
        if (m_wakeSource != nullptr)
            wl_event_source_remove(m_wakeSource);
        wl_display_destroy(m_display);
        if (m_wake >= 0)
            ::close(m_wake);
    }

    // True only once the socket, both globals and the eventfd exist and the thread has started.
    [[nodiscard]] bool running() const { return m_running; }

    /// Stops serving until `thaw()`: the server's thread waits, and every client's requests wait
    /// unanswered, as with a compositor that is stuck. Returns once the thread waits.
    void freeze()
    {
        std::unique_lock lock(m_mutex);
        // A second `freeze()` while frozen returns at once instead of waking the loop again.
        if (m_frozen)
            return;
        m_frozen = true;
        const uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
        // Waits for the server's thread to reach `waitWhileFrozen`, so that no request is served
        // after this returns.
        m_frozenChanged.wait(lock, [this]() { return m_waiting; });
    }
    // With nothing frozen it only clears the flag; otherwise the waiting thread leaves
    // `waitWhileFrozen` and the loop goes on.
    void thaw()
    {
        const std::lock_guard lock(m_mutex);
        m_frozen = false;
        m_frozenChanged.notify_all();
    }
    // The flag is consumed by the next `receive`, whichever offer it comes from.
    void freezeAfterNextRead()
    {
        const std::lock_guard lock(m_mutex);
        m_freezeAfterRead = true;
    }
    [[nodiscard]] bool awaitFrozen(std::chrono::milliseconds bound)
    {
        std::unique_lock lock(m_mutex);
        return m_frozenChanged.wait_for(lock, bound, [this]() { return m_frozen && m_waiting; });
    }
    // Only a freeze after a read records a client's socket; after a plain `freeze()` the
    // descriptor is -1 and this gives false without polling.
    [[nodiscard]] bool awaitRequestWhileFrozen(std::chrono::milliseconds bound)
    {
        int fd = -1;
        {
            const std::lock_guard lock(m_mutex);
            if (!m_frozen || !m_waiting)
                return false;
            fd = m_frozenClient;
        }
        // The server's thread reads nothing while it is stopped: what the client sends stays there.
        pollfd readable { fd, POLLIN, 0 };
        return fd >= 0 && ::poll(&readable, 1, int(bound.count())) == 1;
    }

    // Kept for every later selection request; `setSelectionRequest` reads it under the mutex.
    void replaceWith(const QByteArray &text)
    {
        const std::lock_guard lock(m_mutex);
        m_replacement = std::make_shared<const QByteArray>(text);
    }
    // Kept for every later read; `receive` reads it under the mutex.
    void replaceAsReadWith(const QByteArray &text)
    {
        const std::lock_guard lock(m_mutex);
        m_replacementAsRead = std::make_shared<const QByteArray>(text);
    }
    [[nodiscard]] QStringList changes() const
    {
        const std::lock_guard lock(m_mutex);
        return m_changes;
    }
    [[nodiscard]] int liveSources() const
    {
        const std::lock_guard lock(m_mutex);
        return m_liveSources;
    }

private:
    /// An offer handed to one device: it reads from the selection it was made for.
    struct OfferData {
        Selection selection;
        Server *server;
    };

    // The seat has nothing to offer but its existence: the clipboard's devices name it.
    static void ignoreNewId(wl_client *, wl_resource *, uint32_t) { }
    static void ignore(wl_client *, wl_resource *) { }
    static constexpr struct wl_seat_interface seatRequests {
        &ignoreNewId, &ignoreNewId, &ignoreNewId, &ignore
    };

    static void bindSeat(wl_client *client, void *data, uint32_t version, uint32_t id)
    {
        wl_resource *seat = wl_resource_create(client, &wl_seat_interface, int(version), id);
        wl_resource_set_implementation(seat, &seatRequests, data, nullptr);
    }

    static void bindManager(wl_client *client, void *data, uint32_t version, uint32_t id)
    {
        // In the manager interface's request order (create source, get device, destroy):
        // libwayland picks the handler by opcode and calls it with the arguments the interface
        // describes.
        static void (*const requests[])() = {
            reinterpret_cast<void (*)()>(&Server::createSource),
            reinterpret_cast<void (*)()>(&Server::getDevice),
            reinterpret_cast<void (*)()>(&Server::destroyResource),
        };
        wl_resource *manager = wl_resource_create(client, &P::managerInterface, int(version), id);
        wl_resource_set_implementation(manager, requests, data, nullptr);
    }

    // Reading the eventfd resets its counter so it stops being readable; the thread then blocks
    // here, inside the event loop, until `thaw()`.
    static int onWake(int fd, uint32_t, void *data)
    {
        uint64_t count = 0;
        (void)!::read(fd, &count, sizeof count);
        auto *self = static_cast<Server *>(data);
        std::unique_lock lock(self->m_mutex);
        self->waitWhileFrozen(lock);
        return 0;
    }

    /// The server's thread, stopped: it says so and waits for `thaw()`.
    void waitWhileFrozen(std::unique_lock<std::mutex> &lock)
    {
        m_waiting = true;
        m_frozenChanged.notify_all();
        m_frozenChanged.wait(lock, [this]() { return !m_frozen; });
        m_waiting = false;
    }

    static Server *of(wl_resource *resource) { return static_cast<Server *>(wl_resource_get_user_data(resource)); }

    // The destroy request of every interface here; the resource's destructor callback, if any,
    // then runs.
    static void destroyResource(wl_client *, wl_resource *resource) { wl_resource_destroy(resource); }

    // Registers a `SourceData` under its resource, with the resource's version taken from the
    // manager; the count is raised under the mutex because the test reads it.
    static void createSource(wl_client *client, wl_resource *manager, uint32_t id)
    {
        static void (*const requests[])() = {
            reinterpret_cast<void (*)()>(&Server::offerType),
            reinterpret_cast<void (*)()>(&Server::destroyResource),
        };
        Server *self = of(manager);
        wl_resource *resource = wl_resource_create(client, &P::sourceInterface, wl_resource_get_version(manager), id);
        auto source = std::make_shared<SourceData>();
        source->resource = resource;
        self->m_sources[resource] = source;
        wl_resource_set_implementation(resource, requests, self, &Server::sourceDestroyed);
        const std::lock_guard lock(self->m_mutex);
        ++self->m_liveSources;
    }

    static void offerType(wl_client *, wl_resource *source, const char *type)
    {
        of(source)->m_sources[source]->types.emplace_back(type);
    }

    // The shared pointer is copied before the map entry goes, so offers that hold this source
    // still see it, now with a null resource.
    static void sourceDestroyed(wl_resource *resource)
    {
        Server *self = of(resource);
        const std::shared_ptr<SourceData> source = self->m_sources[resource];
        self->m_sources.erase(resource);
        source->resource = nullptr;
        {
            const std::lock_guard lock(self->m_mutex);
            --self->m_liveSources;
        }
        // The clipboard empties when the source that holds it goes.
        if (self->m_selection.source == source && !self->m_closing)
            self->setSelection(Selection {});
    }

    // The seat argument is ignored; the new device learns the current selection at once.
    static void getDevice(wl_client *client, wl_resource *manager, uint32_t id, wl_resource *)
    {
        static void (*const requests[])() = {
            reinterpret_cast<void (*)()>(&Server::setSelectionRequest),
            reinterpret_cast<void (*)()>(&Server::destroyResource),
        };
        Server *self = of(manager);
        wl_resource *device = wl_resource_create(client, &P::deviceInterface, wl_resource_get_version(manager), id);
        wl_resource_set_implementation(device, requests, self, &Server::deviceDestroyed);
        self->m_devices.push_back(device);
        self->announce(device);
    }

    static void deviceDestroyed(wl_resource *device) { std::erase(of(device)->m_devices, device); }

    // A null source empties the clipboard. With `replaceWith("x")` set, selecting a source logs
    // "client" then "own", and the second change cancels that source.
    static void setSelectionRequest(wl_client *, wl_resource *device, wl_resource *sourceResource)
    {
        Server *self = of(device);
        Selection next;
        if (sourceResource != nullptr) {
            next.source = self->m_sources[sourceResource];
            if (next.source->used) {
                wl_resource_post_error(device, 1, "source already used");
                return;
            }
            next.source->used = true;
        }
        self->setSelection(next);
        std::shared_ptr<const QByteArray> replacement;
        {
            const std::lock_guard lock(self->m_mutex);
            replacement = self->m_replacement;
        }
        if (replacement && sourceResource != nullptr)
            self->setSelection(Selection { nullptr, replacement });
    }

    // The old source is cancelled only when another one (or none) replaces it and its resource
    // still exists.
    void setSelection(const Selection &next)
    {
        if (m_selection.source && m_selection.source != next.source && m_selection.source->resource != nullptr)
            wl_resource_post_event(m_selection.source->resource, sourceCancelled);
        m_selection = next;
        {
            const std::lock_guard lock(m_mutex);
            m_changes.append(next.source ? QStringLiteral("client")
                    : next.ownText       ? QStringLiteral("own")
                                         : QStringLiteral("empty"));
        }
        // Each device gets its own new offer for the new selection.
        for (wl_resource *device : m_devices)
            announce(device);
    }

    /// Tells one device what the clipboard holds, with a new offer for it.
    void announce(wl_resource *device)
    {
        if (m_selection.empty()) {
            wl_resource_post_event(device, deviceSelection, nullptr);
            return;
        }
        static void (*const requests[])() = {
            reinterpret_cast<void (*)()>(&Server::receive),
            reinterpret_cast<void (*)()>(&Server::destroyResource),
        };
        wl_resource *offer = wl_resource_create(
            wl_resource_get_client(device), &P::offerInterface, wl_resource_get_version(device), 0);
        // The offer owns its `OfferData`; `offerDestroyed` deletes it.
        wl_resource_set_implementation(offer, requests, new OfferData { m_selection, this }, &Server::offerDestroyed);
        wl_resource_post_event(device, deviceDataOffer, offer);
        // The server's own text is offered under two plain-text types.
        const std::vector<std::string> types = m_selection.source
            ? m_selection.source->types
            : std::vector<std::string> { "text/plain;charset=utf-8", "text/plain" };
        for (const std::string &type : types)
            wl_resource_post_event(offer, offerOffer, type.c_str());
        wl_resource_post_event(device, deviceSelection, offer);
    }

    static void offerDestroyed(wl_resource *offer)
    {
        delete static_cast<OfferData *>(wl_resource_get_user_data(offer));
    }

    // With a replacement set and the offer's source still selected, the selection becomes the
    // server's own text and the reader's descriptor is closed unwritten, so that read gets
    // nothing. Otherwise the request goes to the source, or the own text is written, and the
    // server's own descriptor is closed in every case.
    static void receive(wl_client *, wl_resource *offer, const char *type, int32_t fd)
    {
        const auto *data = static_cast<OfferData *>(wl_resource_get_user_data(offer));
        const Selection &selection = data->selection;
        Server *self = data->server;
        std::shared_ptr<const QByteArray> replacement;
        {
            const std::lock_guard lock(self->m_mutex);
            replacement = self->m_replacementAsRead;
        }
        if (replacement && selection.source && self->m_selection.source == selection.source) {
            // Taken over as it is read: the offer asked was made for the selection just replaced.
            self->setSelection(Selection { nullptr, replacement });
            ::close(fd);
            return;
        }
        if (selection.source && selection.source->resource != nullptr) {
            wl_resource_post_event(selection.source->resource, sourceSend, type, fd);
            // The source's program is told before the server stops answering.
            wl_client_flush(wl_resource_get_client(selection.source->resource));
        } else if (selection.ownText) {
            (void)!::write(fd, selection.ownText->constData(), size_t(selection.ownText->size()));
        }
        ::close(fd);
        data->server->freezeIfAskedAfterRead();
    }

    /// Stops here, on the server's thread, when asked to after a read.
    void freezeIfAskedAfterRead()
    {
        std::unique_lock lock(m_mutex);
        if (!std::exchange(m_freezeAfterRead, false))
            return;
        m_frozenClient = m_selection.source && m_selection.source->resource != nullptr
            ? wl_client_get_fd(wl_resource_get_client(m_selection.source->resource))
            : -1;
        m_frozen = true;
        waitWhileFrozen(lock);
        m_frozenClient = -1;
    }

    wl_display *m_display = nullptr;
    std::thread m_thread;
    bool m_running = false;
    // Set only in the destructor, before clients are destroyed.
    bool m_closing = false;
    // Served on the compositor's thread only.
    std::map<wl_resource *, std::shared_ptr<SourceData>> m_sources;
    std::vector<wl_resource *> m_devices;
    Selection m_selection;
    // Shared with the test's thread.
    mutable std::mutex m_mutex;
    std::shared_ptr<const QByteArray> m_replacement;
    std::shared_ptr<const QByteArray> m_replacementAsRead;
    QStringList m_changes;
    int m_liveSources = 0;
    int m_wake = -1;
    wl_event_source *m_wakeSource = nullptr;
    bool m_frozen = false;
    bool m_waiting = false;
    bool m_freezeAfterRead = false;
    // The socket of the client that offers the selection while stopped after a read, else -1.
    int m_frozenClient = -1;
    std::condition_variable m_frozenChanged;
};

// When the temporary directory cannot be made, no server is created and `isRunning()` is false.
FakeClipboardCompositor::FakeClipboardCompositor()
{
    if (m_runtime.isValid())
        m_server = std::make_unique<Server>(socketPath());
}

FakeClipboardCompositor::~FakeClipboardCompositor() = default;

bool FakeClipboardCompositor::isRunning() const
{
    return m_server && m_server->running();
}

// A socket named "wayland-fake" inside the temporary directory, in the file system's encoding.
QByteArray FakeClipboardCompositor::socketPath() const
{
    return QFile::encodeName(m_runtime.filePath(QStringLiteral("wayland-fake")));
}

void FakeClipboardCompositor::replaceEachSelectionWith(const QByteArray &text)
{
    m_server->replaceWith(text);
}

void FakeClipboardCompositor::replaceEachSelectionAsItIsReadWith(const QByteArray &text)
{
    m_server->replaceAsReadWith(text);
}

QStringList FakeClipboardCompositor::selectionChanges() const
{
    return m_server->changes();
}

int FakeClipboardCompositor::liveSources() const
{
    return m_server->liveSources();
}

void FakeClipboardCompositor::freeze()
{
    m_server->freeze();
}

void FakeClipboardCompositor::freezeAfterNextRead()
{
    m_server->freezeAfterNextRead();
}

bool FakeClipboardCompositor::awaitFrozen(std::chrono::milliseconds bound)
{
    return m_server->awaitFrozen(bound);
}

bool FakeClipboardCompositor::awaitRequestWhileFrozen(std::chrono::milliseconds bound)
{
    return m_server->awaitRequestWhileFrozen(bound);
}

void FakeClipboardCompositor::thaw()
{
    m_server->thaw();
}

} // namespace quorvane::test
