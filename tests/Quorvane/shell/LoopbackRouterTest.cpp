/*
 * Tests of LoopbackRouter, which takes raw HTTP requests on a local port, forwards each one to the
 * backend whose path prefix matches, and streams the reply back. Each test talks to the router
 * over a plain TCP socket through exchange, while RawHttpCaptureServer instances act as backends
 * and record the exact bytes they receive. The cases cover choosing a prefix, passing headers and
 * body through, the router's own 404 and 502 answers, and destroying the router while a request is
 * only half sent.
 */
#include "tests/support/LoopbackRouter.h"
#include "tests/support/RawHttpCaptureServer.h"
#include "tests/support/RunTask.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

using namespace quorvane::test;

namespace {

/// Sends `request` to `url`'s port and reads until the other side closes.
QByteArray exchange(const QUrl &url, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(url.port()));
    QByteArray answer;
    // The request is written once the socket reports connected, and every readyRead appends to the
    // answer, so a reply that arrives in several chunks is still collected whole.
    QObject::connect(&socket, &QTcpSocket::connected, [&]() { socket.write(request); });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&]() { answer += socket.readAll(); });
    // If the router never closes, the expectation fails but the function still returns whatever
    // has arrived, so the caller's checks can show it.
    EXPECT_TRUE(waitUntil([&]() { return socket.state() == QAbstractSocket::UnconnectedState; }))
        << "the router left the connection open";
    // Appends any bytes still buffered when the socket went unconnected, which the last readyRead
    // may not have drained.
    return answer + socket.readAll();
}

} // namespace

TEST(LoopbackRouter, PassesEachRequestToTheLongestMatchingPrefixAndStreamsTheAnswerBack)
{
    RawHttpCaptureServer everything;
    RawHttpCaptureServer api;
    everything.setReply({ 200, "everything" });
    api.setResponder([](const RawHttpRequest &request) { return RawHttpReply { 201, "api:" + request.body }; });
    LoopbackRouter router;
    // The empty prefix matches every path, so it catches anything that "/api/" does not; the
    // longer prefix wins where both match.
    router.route(QString(), everything.baseUrl());
    router.route(QStringLiteral("/api/"), api.baseUrl());
    QStringList seen;
    // The callback gets the method, the target and the chosen backend, and seen records them in
    // the order the requests arrived.
    router.onRequest = [&](const QByteArray &method, const QByteArray &target, const QUrl &backend) {
        seen.append(QString::fromUtf8(method + ' ' + target + ' ') + backend.toString());
    };

    // Header order and body bytes pass unchanged; a keep-alive is turned into a close.
    const QByteArray request = "POST /api/items?x=1 HTTP/1.1\r\nHost: a\r\nX-B: 2\r\nConnection: keep-alive\r\n"
                               "X-A: 1\r\nContent-Length: 5\r\n\r\nab\r\nc";
    const QByteArray answer = exchange(router.baseUrl(), request);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 201")) << answer.constData();
    EXPECT_TRUE(answer.endsWith("api:ab\r\nc")) << answer.constData();
    ASSERT_EQ(api.requests().size(), 1);
    // Keep-alive is removed from its place and "Connection: close" is added after the other
    // headers. The body "ab\r\nc" is the 5 bytes named by Content-Length, with a CRLF inside it.
    EXPECT_EQ(api.requests().first().raw,
        "POST /api/items?x=1 HTTP/1.1\r\nHost: a\r\nX-B: 2\r\nX-A: 1\r\nContent-Length: 5\r\nConnection: close\r\n\r\n"
        "ab\r\nc");

    // "/apix" does not start with "/api/" because of the trailing slash, so it falls through to
    // the catch-all.
    EXPECT_TRUE(exchange(router.baseUrl(), "GET /apix HTTP/1.1\r\n\r\n").endsWith("everything"));
    EXPECT_EQ(everything.requests().size(), 1);
    EXPECT_EQ(seen,
        (QStringList { QStringLiteral("POST /api/items?x=1 ") + api.baseUrl().toString(),
            QStringLiteral("GET /apix ") + everything.baseUrl().toString() }));
}

TEST(LoopbackRouter, AnswersItselfWhenNoRouteMatchesOrTheBackendIsGone)
{
    // Listening on port 0 gets a free port, and closing it right away leaves a URL with nothing
    // behind it, which produces the 502.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QUrl gone(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
    closed.close();
    LoopbackRouter router;
    router.route(QStringLiteral("/gone"), gone);

    // This router has no empty-prefix route, so "/elsewhere" matches nothing and the router
    // answers 404 itself.
    EXPECT_TRUE(exchange(router.baseUrl(), "GET /elsewhere HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 404"));
    EXPECT_TRUE(exchange(router.baseUrl(), "GET /gone HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 502"));
}

TEST(LoopbackRouter, GoesWhileARequestIsStillComingIn)
{
    QTcpSocket socket;
    {
        LoopbackRouter router;
        socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(router.baseUrl().port()));
        ASSERT_TRUE(waitUntil([&]() { return socket.state() == QAbstractSocket::ConnectedState; }));
        // No CRLF is ever sent, so the router is left waiting for the rest of the head when it is
        // destroyed.
        socket.write("GET /half"); // the head never ends
        ASSERT_TRUE(socket.waitForBytesWritten(5000));
        // Some time for the router to take the connection and read what came.
        waitUntil([]() { return false; }, std::chrono::milliseconds(200));
    }
    // The router has left scope, so the client only reaches unconnected if its destruction closed
    // the open connection.
    EXPECT_TRUE(waitUntil([&]() { return socket.state() == QAbstractSocket::UnconnectedState; }))
        << "the connection outlived the router";
}
