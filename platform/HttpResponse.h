#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

namespace quorvane::platform {

/// An HTTP reply's head: status, final URL, version and headers. Header lookup ignores case
/// (HTTP/2 delivers lower-case names). It can be made up locally, as the identity throttle's
/// refusals are.
struct HttpResponse {
    int statusCode = 0;
    QUrl url;
    QString httpVersion = QStringLiteral("HTTP/1.1");
    QList<QPair<QByteArray, QByteArray>> headers;

    /// The first header of that name, compared without regard to case.
    [[nodiscard]] std::optional<QByteArray> header(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return std::nullopt;
    }

    [[nodiscard]] bool isSuccess() const { return statusCode >= 200 && statusCode <= 299; }
};

/// A complete reply as the HTTP layer returns it: the whole body and the head.
struct HttpReply {
    QByteArray data;
    HttpResponse response;
};

} // namespace quorvane::platform
