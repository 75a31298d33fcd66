/*
 * Runs queued work one item at a time on its own thread, and keeps a process-wide list of live
 * queues for drainAll. `async` appends under the mutex and wakes the worker. `sync` and `flush`
 * build on `async` and block on a promise. `shutdown` sets the stop flag, and the worker keeps
 * draining until the deque is empty.
 */
#include "platform/SerialQueue.h"

#include <algorithm>
#include <future>
#include <vector>

namespace quorvane::platform {

namespace {

// Function-local statics are built on first use, so the registry exists whenever any queue is
// constructed or destroyed.
std::mutex &registryMutex()
{
    static std::mutex m;
    return m;
}

std::vector<SerialQueue *> &registry()
{
    static std::vector<SerialQueue *> queues;
    return queues;
}

} // namespace

SerialQueue::SerialQueue(QString label)
    : m_label(std::move(label))
{
    m_thread = std::thread([this]() { run(); });
    std::lock_guard lock(registryMutex());
    registry().push_back(this);
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(registryMutex());
        auto &queues = registry();
        queues.erase(std::remove(queues.begin(), queues.end(), this), queues.end());
    }
    shutdown();
}

void SerialQueue::async(std::function<void()> work)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_stopping) {
            m_items.push_back(std::move(work));
            m_cv.notify_one();
            return;
        }
    }
    // Once stopping, the worker may already have exited, so the item runs on the caller's thread
    // rather than waiting in a deque nothing reads.
    work();
}

void SerialQueue::sync(const std::function<void()> &work)
{
    // Queuing and waiting from the worker itself would deadlock, because the item could only run
    // after this one returns.
    if (isCurrent()) {
        work();
        return;
    }
    std::promise<void> done;
    auto future = done.get_future();
    async([&work, &done]() {
        work();
        done.set_value();
    });
    future.wait();
}

void SerialQueue::flush()
{
    sync([]() {});
}

void SerialQueue::shutdown()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_stopping = true;
        m_cv.notify_one();
    }
    if (m_thread.joinable()) {
        // A queue shut down from one of its own items cannot join its own thread, so it detaches
        // instead.
        if (std::this_thread::get_id() == m_thread.get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
}

bool SerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == m_thread.get_id();
}

void SerialQueue::drainAll()
{
    std::vector<SerialQueue *> queues;
    {
        std::lock_guard lock(registryMutex());
        queues = registry();
    }
    for (auto *queue : queues)
        queue->flush();
}

void SerialQueue::run()
{
    for (;;) {
        std::function<void()> item;
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [this]() { return m_stopping || !m_items.empty(); });
            // A wake-up for stopping with items left still takes them; the loop exits only when
            // stopping and the deque is empty.
            if (m_items.empty()) {
                m_stopped = true;
                return;
            }
            item = std::move(m_items.front());
            m_items.pop_front();
        }
        // Runs outside the lock so the item may call async on this same queue.
        item();
    }
}

} // namespace quorvane::platform
