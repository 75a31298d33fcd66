#pragma once

#include "platform/HttpTransport.h"
#include "platform/HttpTransportError.h"

#include <memory>

namespace quorvane::platform {

/// The HTTP layer on libcurl's multi interface, driven from the Qt event loop of the thread that
/// creates it: a socket notifier per connection and one timer for the library's own time-outs.
///
/// Proxies are taken from the environment the library's way ("https_proxy", "http_proxy",
/// "all_proxy", "no_proxy"); loopback hosts are always reached directly.
///
/// Every exchange opens its own connection and closes it afterwards. A kept-alive connection that
/// turns out to be dead makes the library send the request again on a fresh one, and a POST must
/// never reach a server twice without its caller asking for it.
///
/// An exchange's time-out counts time without progress: connecting, sending and receiving each
/// restart it, so a large upload on a slow link is not cut off while it moves. Coroutines waiting
/// on an exchange are resumed on a later turn of the event loop, never from inside the library.
class CurlHttpTransport final : public HttpTransport
{
public:
    /// One exchange's state; defined where the library is.
    struct Transfer;

    explicit CurlHttpTransport(QObject *parent = nullptr);
    ~CurlHttpTransport() override;

    /// Trusts only the certificate authorities in the PEM file `path` instead of the system's
    /// (for tests against a loopback TLS server); an empty path restores the system's.
    void setCertificateAuthorities(const QString &path);
    /// Connects to `address` for `host` and `port` instead of looking the name up (for tests of
    /// names other than loopback ones). A proxy still gets the name.
    void resolveHost(const QString &host, int port, const QString &address);

protected:
    QCoro::Task<HttpReply> exchange(HttpRequest request, CancellationToken token) override;

private:
    struct Private;

    void start(const std::shared_ptr<Transfer> &transfer);
    void watchSocket(int socket, int what);
    void drive(int socket, int action);
    void collectFinished();
    void checkIdle(const std::shared_ptr<Transfer> &transfer);
    void abort(const std::shared_ptr<Transfer> &transfer, HttpTransportError error);
    void release(Transfer &transfer);
    static void settle(const std::shared_ptr<Transfer> &transfer);

    std::unique_ptr<Private> d;
};

} // namespace quorvane::platform
