#pragma once

#include "platform/HttpTransport.h"
#include "platform/linux/CurlHttpTransport.h"

#include <QList>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quorvane::test {

/// The real HTTP layer with a window on it: keeps a copy of every request exactly as a client
/// handed it over, counts the exchanges that have ended (with a reply or a failure), and can
/// shorten every time-out (so a client's fixed 60 s time-out is tested in a moment).
class RecordingHttpTransport : public platform::HttpTransport
{
public:
    QList<platform::HttpRequest> sent;
    /// Called with each request as it is handed over.
    std::function<void(const platform::HttpRequest &)> onSend;
    /// When set, no request waits longer than this without progress.
    std::optional<std::chrono::milliseconds> timeoutCap;

    [[nodiscard]] int finished() const { return *m_finished; }

protected:
    QCoro::Task<platform::HttpReply> exchange(platform::HttpRequest request, platform::CancellationToken token) override
    {
        sent.append(request);
        if (onSend)
            onSend(request);
        if (timeoutCap)
            request.timeout = std::min(request.timeout, *timeoutCap);
        // Only this survives the wait: the recorder may be gone when the exchange ends.
        const std::shared_ptr<int> finished = m_finished;
        try {
            platform::HttpReply reply = co_await m_inner.send(std::move(request), std::move(token));
            ++*finished;
            co_return reply;
        } catch (...) {
            ++*finished;
            throw;
        }
    }

private:
    platform::CurlHttpTransport m_inner;
    std::shared_ptr<int> m_finished = std::make_shared<int>(0);
};

} // namespace quorvane::test
