/*
 * Tests the Qt network transport against a local fake HTTP server. Error statuses come back as
 * ordinary replies, a refused connection and a cancelled load surface as HttpTransportError, and a
 * redirect to another origin never carries the request there. Each test builds a POST with post(),
 * sends it through QNetworkHttpTransport over its own QNetworkAccessManager, and runs the returned
 * task to completion with runTask.
 */
#include "TrelvoAccount/client/QNetworkHttpTransport.h"
#include "TrelvoAccount/client/HttpTransportError.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/RunTask.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTimer>

using namespace trelvo;
using quorvane::test::FakeHttpServer;
using quorvane::test::FakeReply;
using quorvane::test::runTask;

namespace {

// Builds the POST every test sends. It carries a bearer Authorization header so the tests can
// check where credentials travel.
HttpRequest post(const QUrl &url)
{
    HttpRequest request;
    request.url = url;
    request.method = "POST";
    request.headers = { { "Content-Type", "application/json" }, { "Authorization", "Bearer tas_x" } };
    request.body = "{}";
    return request;
}

QUrl urlOf(const FakeHttpServer &server)
{
    return QUrl(server.baseUrl().toString() + QStringLiteral("/x"));
}

} // namespace

TEST(QNetworkHttpTransport, ErrorStatusesAreRepliesWithTheirBodyAndHeaders)
{
    FakeHttpServer server;
    QNetworkAccessManager manager;
    QNetworkHttpTransport transport(&manager);
    // Every status, success or error, must come back as a SendResult with its body and headers
    // intact rather than as an exception.
    for (int status : { 200, 401, 404, 426, 503 }) {
        FakeReply reply = FakeReply::json(status, R"({"error":"e"})");
        reply.headers = { { "Trelvo-Deprecation", "client; min-version=9" } };
        server.reply(QStringLiteral("POST"), QStringLiteral("/x"), reply);
        const SendResult result = runTask(transport.send(post(urlOf(server)), {}));
        EXPECT_EQ(result.response.statusCode, status);
        EXPECT_EQ(result.data, QByteArray(R"({"error":"e"})"));
        // The lookup uses a lower-case name for a header sent in mixed case, so header() must
        // match names case-insensitively.
        EXPECT_EQ(result.response.header("trelvo-deprecation"), QByteArray("client; min-version=9"));
    }
    const auto recorded = server.requestsTo(QStringLiteral("/x"));
    ASSERT_FALSE(recorded.isEmpty());
    EXPECT_EQ(recorded.last().header("Authorization"), QByteArray("Bearer tas_x"));
    EXPECT_EQ(recorded.last().body, QByteArray("{}"));
}

TEST(QNetworkHttpTransport, NoReplyIsATransportError)
{
    // A port that was just free: nothing listens there.
    QTcpServer probe;
    // Listening on any free port and then closing it at once leaves a port with nothing behind it,
    // so the connection attempt is refused.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/x").arg(probe.serverPort()));
    probe.close();

    QNetworkAccessManager manager;
    QNetworkHttpTransport transport(&manager);
    try {
        (void)runTask(transport.send(post(url), {}));
        FAIL() << "expected a transport error";
    } catch (const HttpTransportError &error) {
        EXPECT_EQ(error.domain(), QStringLiteral("QNetworkReply"));
        EXPECT_EQ(error.code(), static_cast<int>(QNetworkReply::ConnectionRefusedError));
        EXPECT_TRUE(error.isUrlLoadingError());
    }
}

TEST(QNetworkHttpTransport, CancellingAbortsTheLoadAsATransportError)
{
    FakeHttpServer server;
    FakeReply slow = FakeReply::json(200, "{}");
    slow.delay = std::chrono::milliseconds(2000);
    server.reply(QStringLiteral("POST"), QStringLiteral("/x"), slow);
    QNetworkAccessManager manager;
    QNetworkHttpTransport transport(&manager);
    CancellationToken token;
    // Cancelling at 50 ms, well before the reply's 2000 ms delay, makes sure the load is still in
    // flight when the token fires.
    QTimer::singleShot(50, [token]() mutable { token.cancel(); });
    try {
        (void)runTask(transport.send(post(urlOf(server)), token));
        FAIL() << "expected a transport error";
    } catch (const HttpTransportError &error) {
        EXPECT_EQ(error.code(), static_cast<int>(QNetworkReply::OperationCanceledError));
    }
}

TEST(QNetworkHttpTransport, CredentialsNeverFollowARedirectToAnotherOrigin)
{
    FakeHttpServer elsewhere;
    elsewhere.reply(QStringLiteral("POST"), QStringLiteral("/steal"), FakeReply::json(200, "{}"));
    FakeHttpServer server;
    // A 307 keeps the POST method and body. Following it would therefore resend the Authorization
    // header to the other server.
    FakeReply redirect = FakeReply::json(307, {});
    redirect.headers = { { "Location", (elsewhere.baseUrl().toString() + QStringLiteral("/steal")).toUtf8() } };
    server.reply(QStringLiteral("POST"), QStringLiteral("/x"), redirect);

    QNetworkAccessManager manager;
    QNetworkHttpTransport transport(&manager);
    try {
        const SendResult result = runTask(transport.send(post(urlOf(server)), {}));
        EXPECT_EQ(result.response.statusCode, 307);
    } catch (const HttpTransportError &) {
        // Refusing the redirect as a failure is as good as returning the 307.
    }
    // This is the real check: whether the transport returned the 307 or threw, the other server
    // must have received no request at all.
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}
