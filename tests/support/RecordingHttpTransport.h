#pragma once

#include "platform/HttpTransport.h"
#include "platform/linux/CurlHttpTransport.h"

#include <QList>

#include <algorithm>

#include <chrono>
#include <functional>
#include <optional>

namespace quorvane::test {

/// The real HTTP layer with a window on it: keeps a copy of every request exactly as a client
/// handed it over, and can shorten every time-out (so a test of a client's fixed 60 s time-out
/// finishes in a moment).
class RecordingHttpTransport : public platform::HttpTransport
{
public:
    QList<platform::HttpRequest> sent;
    /// Called with each request as it is handed over.
    std::function<void(const platform::HttpRequest &)> onSend;
    /// When set, no request waits longer than this without progress.
    std::optional<std::chrono::milliseconds> timeoutCap;

protected:
    QCoro::Task<platform::HttpReply> exchange(platform::HttpRequest request, platform::CancellationToken token) override
    {
        sent.append(request);
        if (onSend)
            onSend(request);
        if (timeoutCap)
            request.timeout = std::min(request.timeout, *timeoutCap);
        co_return co_await m_inner.send(std::move(request), std::move(token));
    }

private:
    platform::CurlHttpTransport m_inner;
};

} // namespace quorvane::test
