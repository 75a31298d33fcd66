#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace quorvane::platform {

/// One worker thread running work items one at a time, in the order they were queued.
/// Items queued before destruction or `drain()` always run: the last write of a store is never lost.
class SerialQueue
{
public:
    explicit SerialQueue(QString label);
    ~SerialQueue();
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    [[nodiscard]] const QString &label() const { return m_label; }

    /// Queues `work` and returns at once. Work queued after `shutdown()` runs inline.
    void async(std::function<void()> work);
    /// Queues `work` and waits for it. Called from the queue's own thread it runs inline.
    void sync(const std::function<void()> &work);
    /// Waits until every item queued before the call has run.
    void flush();
    /// Runs everything still queued, then stops the worker thread.
    void shutdown();

    [[nodiscard]] bool isCurrent() const;

    /// Drains every live queue of the process (called when the application quits).
    static void drainAll();

private:
    void run();

    QString m_label;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_items;
    bool m_stopping = false;
    bool m_stopped = false;
    std::thread m_thread;
};

} // namespace quorvane::platform
