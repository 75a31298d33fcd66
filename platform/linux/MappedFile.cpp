#include "platform/linux/MappedFile.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <mutex>

#include <sys/mman.h>
#include <unistd.h>

namespace quorvane::platform {

namespace {

// The mappings alive now, read by the signal handler without a lock: a slot is taken by setting
// its end, then its start; it is given back by clearing its start before the memory goes.
struct Slot {
    std::atomic<std::uintptr_t> start { 0 };
    std::atomic<std::uintptr_t> end { 0 };
    std::atomic<bool> lost { false };
};
std::array<Slot, 16> slots;

std::atomic<std::uintptr_t> pageSize { 4096 };
std::mutex installing;
struct sigaction passedOn {
};

void passOn(int signal, siginfo_t *info, void *context)
{
    if ((passedOn.sa_flags & SA_SIGINFO) != 0 && passedOn.sa_sigaction) {
        passedOn.sa_sigaction(signal, info, context);
        return;
    }
    if (passedOn.sa_handler != SIG_DFL && passedOn.sa_handler != SIG_IGN && passedOn.sa_handler) {
        passedOn.sa_handler(signal);
        return;
    }
    // The default (ignoring a fault would only repeat it): the faulting access runs again on
    // return and ends the process as it would have without this handler.
    struct sigaction fallback {
    };
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
}

void onBusError(int signal, siginfo_t *info, void *context)
{
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Slot &slot : slots) {
        const std::uintptr_t start = slot.start.load(std::memory_order_acquire);
        if (start == 0 || address < start || address >= slot.end.load(std::memory_order_acquire))
            continue;
        // The page is gone from the file: a page of zeros takes its place, and the access that
        // faulted reads it when this returns. (mmap is a plain system call, safe here.)
        const std::uintptr_t page = address & ~(pageSize.load(std::memory_order_relaxed) - 1);
        if (::mmap(reinterpret_cast<void *>(page), pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0)
            != MAP_FAILED) {
            slot.lost.store(true, std::memory_order_relaxed);
            return;
        }
    }
    passOn(signal, info, context);
}

/// Makes sure the handler is in place, also when something installed its own since.
void installHandler()
{
    const std::lock_guard lock(installing);
    struct sigaction current {
    };
    if (::sigaction(SIGBUS, nullptr, &current) != 0)
        return;
    if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == onBusError)
        return;
    pageSize = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    struct sigaction action {
    };
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    passedOn = current;
    ::sigaction(SIGBUS, &action, nullptr);
}

int takeSlot(std::uintptr_t start, std::uintptr_t end)
{
    for (std::size_t i = 0; i < slots.size(); ++i) {
        std::uintptr_t free = 0;
        // Reserved by its end; published by its start.
        if (!slots[i].end.compare_exchange_strong(free, end, std::memory_order_acq_rel))
            continue;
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
    slots[std::size_t(m_slot)].start.store(0, std::memory_order_release);
    ::munmap(const_cast<char *>(m_data), m_size);
    slots[std::size_t(m_slot)].end.store(0, std::memory_order_release);
}

bool MappedFile::lostPages() const
{
    return m_data && slots[std::size_t(m_slot)].lost.load(std::memory_order_relaxed);
}

} // namespace quorvane::platform
