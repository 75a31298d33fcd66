#include "platform/linux/MappedFile.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace quorvane::platform {

namespace {

// The mappings alive now, read by the signal handler without a lock. A slot is reserved by
// `taken`; its range is published by setting `start` last, and withdrawn by clearing `start`
// before the memory goes, so that the handler never takes a fault at an address that another
// mapping may hold by then.
struct Slot {
    std::atomic<std::uintptr_t> start { 0 };
    std::atomic<std::uintptr_t> end { 0 };
    std::atomic<bool> lost { false };
    std::atomic<bool> taken { false };
};
std::array<Slot, MappedFile::maxWatched> slots;

std::atomic<std::uintptr_t> pageSize { 4096 };

// Every SIGBUS that is not a lost page of a watched mapping goes where it would have gone without
// this handler. That is the handler found at the first install, and also every handler that
// something installed over this one since: this one is put back in front of them (a later
// handler would otherwise see the lost pages first, and a crash handler takes them for a crash),
// and they are passed the signal newest first, as if this one had never been there. A handler
// that hands the signal on to its own predecessor (this one) reaches the next older one.
constexpr std::size_t maxPassedOn = 8;
struct PassedOn {
    std::size_t count = 0;
    std::array<struct sigaction, maxPassedOn> handlers {}; // the oldest (found first) first
};
std::mutex installing;
// Replaced whole, never changed in place: the handler may be reading the current one on another
// thread. The ones replaced stay allocated for the same reason (a handful in a process's life).
std::atomic<const PassedOn *> passedOn { nullptr };
std::vector<std::unique_ptr<PassedOn>> allPassedOn;

// Where the signal this thread is handing on now stands: a handler it was passed to that hands
// it back (with the same siginfo) gets the next older one.
struct Passing {
    const siginfo_t *info = nullptr;
    std::size_t level = 0;
};
thread_local Passing passing;

bool sameHandler(const struct sigaction &a, const struct sigaction &b)
{
    return a.sa_handler == b.sa_handler && (a.sa_flags & SA_SIGINFO) == (b.sa_flags & SA_SIGINFO);
}

/// What the kernel does for a signal without a handler: ends the process (every action of SIGBUS
/// but ignoring ends it, and a fault is never ignored). The signal is sent again as it came, so
/// that it ends the process on return from this handler, with the same cause and address; a
/// fault would also come back when the access runs again.
void endAsByDefault(int signal, siginfo_t *info)
{
    struct sigaction fallback {
    };
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    if (::syscall(SYS_rt_tgsigqueueinfo, ::getpid(), ::gettid(), signal, info) != 0)
        ::raise(signal);
}

/// Runs `handler` for the signal as the kernel would have run it: its own flags and mask.
void passTo(const struct sigaction &handler, int signal, siginfo_t *info, void *context)
{
    // A signal sent by a process (not a fault) may be ignored; a fault cannot.
    if (handler.sa_handler == SIG_IGN && info->si_code <= 0)
        return;
    if (handler.sa_handler == SIG_DFL || handler.sa_handler == SIG_IGN) {
        endAsByDefault(signal, info);
        return;
    }
    if ((handler.sa_flags & SA_RESETHAND) != 0) {
        struct sigaction fallback {
        };
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        ::sigaction(signal, &fallback, nullptr);
    }
    // The mask it would have run under: the interrupted code's, its own, and the signal itself
    // unless it asked not to.
    sigset_t during;
    sigset_t before;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &before);
    during = context ? static_cast<const ucontext_t *>(context)->uc_sigmask : before;
    sigorset(&during, &during, &handler.sa_mask);
    if ((handler.sa_flags & SA_NODEFER) == 0)
        sigaddset(&during, signal);
    ::pthread_sigmask(SIG_SETMASK, &during, nullptr);
    if ((handler.sa_flags & SA_SIGINFO) != 0)
        handler.sa_sigaction(signal, info, context);
    else
        handler.sa_handler(signal);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void passOn(int signal, siginfo_t *info, void *context)
{
    const std::size_t level = passing.info == info ? passing.level + 1 : 0;
    const PassedOn *chain = passedOn.load(std::memory_order_acquire);
    if (!chain || level >= chain->count) {
        endAsByDefault(signal, info);
        return;
    }
    const Passing outer = passing;
    passing = { info, level };
    passTo(chain->handlers[chain->count - 1 - level], signal, info, context);
    passing = outer;
}

/// Whether the fault is a page of a watched mapping that its file lost (cut shorter, or a page
/// the memory lost): then a page of zeros takes its place, the access that faulted reads it on
/// return, and the mapping says so.
bool takeLostPage(const siginfo_t *info)
{
    // A signal some process sent (kill, sigqueue) carries no fault, whatever its fields say.
    if (info->si_code != BUS_ADRERR && info->si_code != BUS_MCEERR_AR)
        return false;
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Slot &slot : slots) {
        const std::uintptr_t start = slot.start.load(std::memory_order_acquire);
        if (start == 0 || address < start || address >= slot.end.load(std::memory_order_acquire))
            continue;
        // The slot changed hands while it was read: its range may be half the old, half the new.
        if (slot.start.load(std::memory_order_acquire) != start)
            continue;
        // mmap is a plain system call, safe here.
        const std::uintptr_t page = address & ~(pageSize.load(std::memory_order_relaxed) - 1);
        if (::mmap(reinterpret_cast<void *>(page), pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0)
            == MAP_FAILED)
            return false;
        slot.lost.store(true, std::memory_order_relaxed);
        return true;
    }
    return false;
}

void onBusError(int signal, siginfo_t *info, void *context)
{
    if (!takeLostPage(info))
        passOn(signal, info, context);
}

/// Makes sure the handler is in front, also when something installed its own since.
void installHandler()
{
    const std::lock_guard lock(installing);
    struct sigaction current {
    };
    if (::sigaction(SIGBUS, nullptr, &current) != 0)
        return;
    if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == onBusError)
        return;
    // The chain as it will be: the one found in front becomes the newest; one that is in the chain
    // already moves there (a handler put back over this one, as tests do).
    auto next = std::make_unique<PassedOn>();
    if (const PassedOn *chain = passedOn.load(std::memory_order_relaxed)) {
        for (std::size_t i = 0; i < chain->count; ++i) {
            if (!sameHandler(chain->handlers[i], current))
                next->handlers[next->count++] = chain->handlers[i];
        }
    }
    if (next->count == maxPassedOn)
        return; // more than can be kept: the one in front stays there rather than being lost
    next->handlers[next->count++] = current;
    pageSize = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    passedOn.store(next.get(), std::memory_order_release);
    allPassedOn.push_back(std::move(next));

    struct sigaction action {
    };
    action.sa_sigaction = onBusError;
    // On the alternate stack where the thread has one: a handler passed on may need it.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, nullptr);
}

int takeSlot(std::uintptr_t start, std::uintptr_t end)
{
    for (std::size_t i = 0; i < slots.size(); ++i) {
        bool free = false;
        if (!slots[i].taken.compare_exchange_strong(free, true, std::memory_order_acq_rel))
            continue;
        slots[i].end.store(end, std::memory_order_relaxed);
        slots[i].lost.store(false, std::memory_order_relaxed);
        slots[i].start.store(start, std::memory_order_release);
        return int(i);
    }
    return -1;
}

} // namespace

MappedFile::MappedFile(int descriptor, std::size_t size)
{
    if (size == 0)
        return;
    installHandler();
    void *mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, descriptor, 0);
    if (mapped == MAP_FAILED)
        return;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    m_slot = takeSlot(start, start + size);
    if (m_slot < 0) {
        // More mappings alive than the handler watches: none rather than one that could end the
        // process.
        ::munmap(mapped, size);
        return;
    }
    m_data = static_cast<const char *>(mapped);
    m_size = size;
    // Its pages are usually in memory already (the last run wrote the file): all at once.
    (void)::madvise(mapped, size, MADV_POPULATE_READ);
}

MappedFile::~MappedFile()
{
    if (!m_data)
        return;
    Slot &slot = slots[std::size_t(m_slot)];
    slot.start.store(0, std::memory_order_release);
    ::munmap(const_cast<char *>(m_data), m_size);
    slot.taken.store(false, std::memory_order_release);
}

bool MappedFile::lostPages() const
{
    return m_data && slots[std::size_t(m_slot)].lost.load(std::memory_order_relaxed);
}

} // namespace quorvane::platform
