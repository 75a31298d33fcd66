#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <chrono>

namespace quorvane::platform {

/// A request for the HTTP layer. Headers are sent in the order given.
struct HttpRequest {
    /// The largest reply body read into memory unless a request asks for another limit.
    static constexpr qint64 defaultMaxReplyBytes = 16LL * 1024 * 1024;

    QUrl url;
    QByteArray method = "GET";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    /// The longest the exchange may go without progress (connecting, sending or receiving).
    std::chrono::milliseconds timeout { 60'000 };
    /// A reply whose body is larger fails as a transport error instead of being read.
    qint64 maxReplyBytes = defaultMaxReplyBytes;
    /// The request carries a secret anywhere: a session token in some header, a code, a refresh
    /// token or personal data in the body. An "Authorization" header marks it as such too.
    bool carriesCredentials = false;

    [[nodiscard]] QByteArray header(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }

    [[nodiscard]] bool hasHeader(const QByteArray &name) const
    {
        for (const auto &entry : headers) {
            if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }

    /// The header names in the order they are sent.
    [[nodiscard]] QList<QByteArray> headerNames() const
    {
        QList<QByteArray> names;
        for (const auto &entry : headers)
            names.append(entry.first);
        return names;
    }

    [[nodiscard]] bool hasCredentials() const { return carriesCredentials || hasHeader("Authorization"); }
};

} // namespace quorvane::platform
