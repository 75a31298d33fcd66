#include "platform/HttpTransportError.h"
#include "platform/linux/CurlHttpTransport.h"
#include "platform/linux/UserInformation.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/FakeProxy.h"
#include "tests/support/ProxyVariables.h"
#include "tests/support/RawHttpCaptureServer.h"
#include "tests/support/RunTask.h"
#include "tests/support/TestTlsIdentity.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTimer>

using namespace quorvane::platform;
using namespace std::chrono_literals;
using quorvane::test::FakeHttpServer;
using quorvane::test::FakeProxy;
using quorvane::test::FakeReply;
using quorvane::test::ProxyVariables;
using quorvane::test::RawHttpCaptureServer;
using quorvane::test::RawHttpReply;
using quorvane::test::runTask;
using quorvane::test::TestTlsIdentity;
using quorvane::test::waitUntil;
using Kind = HttpTransportError::Kind;

namespace {

HttpRequest post(const QUrl &url)
{
    HttpRequest request;
    request.url = url;
    request.method = "POST";
    request.headers = { { "Content-Type", "application/json" }, { "Authorization", "Bearer tas_x" } };
    request.body = "{}";
    return request;
}

QUrl urlOf(const FakeHttpServer &server, const QString &path = QStringLiteral("/x"))
{
    return QUrl(server.baseUrl().toString() + path);
}

QUrl urlOf(const RawHttpCaptureServer &server)
{
    return QUrl(server.baseUrl().toString() + QStringLiteral("/x"));
}

/// The failure a send ends with; fails the test when it returns a reply instead.
HttpTransportError failureOf(HttpTransport &transport, HttpRequest request, CancellationToken token = {})
{
    try {
        const HttpReply reply = runTask(transport.send(std::move(request), std::move(token)));
        ADD_FAILURE() << "expected a transport error, got status " << reply.response.statusCode;
    } catch (const HttpTransportError &error) {
        return error;
    }
    return HttpTransportError(QStringLiteral("none"), 0, false, QString());
}

} // namespace

TEST(HttpTransport, ErrorStatusesAreRepliesWithTheirBodyAndHeaders)
{
    FakeHttpServer server;
    CurlHttpTransport transport;
    for (int status : { 200, 401, 404, 426, 503 }) {
        FakeReply reply = FakeReply::json(status, R"({"error":"e"})");
        reply.headers = { { "Trelvo-Deprecation", "client; min-version=9" } };
        server.reply(QStringLiteral("POST"), QStringLiteral("/x"), reply);
        const HttpReply result = runTask(transport.send(post(urlOf(server)), {}));
        EXPECT_EQ(result.response.statusCode, status);
        EXPECT_EQ(result.data, QByteArray(R"({"error":"e"})"));
        EXPECT_EQ(result.response.header("trelvo-deprecation"), QByteArray("client; min-version=9"));
        EXPECT_EQ(result.response.url, urlOf(server));
        EXPECT_EQ(result.response.httpVersion, QStringLiteral("HTTP/1.1"));
    }
    const auto recorded = server.requestsTo(QStringLiteral("/x"));
    ASSERT_FALSE(recorded.isEmpty());
    EXPECT_EQ(recorded.last().header("Authorization"), QByteArray("Bearer tas_x"));
    EXPECT_EQ(recorded.last().body, QByteArray("{}"));
}

TEST(HttpTransport, HeadersGoOutInTheirOrderWithMethodAndBodyExactly)
{
    RawHttpCaptureServer server;
    CurlHttpTransport transport;
    struct Case {
        QByteArray method;
        QByteArray body;
    } cases[] = { { "POST", "{\"a\":1}" }, { "PATCH", "{\"favorite\":true}" }, { "DELETE", {} }, { "GET", {} },
        { "HEAD", {} }, { "POST", {} } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method.toStdString());
        HttpRequest request;
        request.url = urlOf(server);
        request.method = c.method;
        request.body = c.body;
        request.headers = { { "X-B", "2" }, { "X-A", "1" }, { "X-Empty", "" } };
        EXPECT_EQ(runTask(transport.send(request)).response.statusCode, 200);
        const auto &received = server.requests().last();
        EXPECT_EQ(received.method, c.method);
        EXPECT_EQ(received.body, c.body);
        const QList<QByteArray> names = received.headerNames();
        ASSERT_TRUE(names.contains("X-B") && names.contains("X-A") && names.contains("X-Empty"));
        EXPECT_LT(names.indexOf("X-B"), names.indexOf("X-A"));
        EXPECT_TRUE(received.header("X-Empty").isEmpty());
        // No waiting for "100 Continue", and no content type the caller did not set.
        EXPECT_FALSE(received.hasHeader("Expect"));
        EXPECT_FALSE(received.hasHeader("Content-Type"));
    }
}

TEST(HttpTransport, NoReplyIsATransportError)
{
    // A port that was just free: nothing listens there.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/x").arg(probe.serverPort()));
    probe.close();

    CurlHttpTransport transport;
    const HttpTransportError error = failureOf(transport, post(url));
    EXPECT_EQ(error.kind(), Kind::cannotConnect);
    EXPECT_EQ(error.domain(), QStringLiteral("QNetworkReply"));
    EXPECT_EQ(error.code(), static_cast<int>(QNetworkReply::ConnectionRefusedError));
    EXPECT_TRUE(error.isUrlLoadingError());
}

// A connection that drops after the server read the request: the request must not go out again
// (the server may have acted on it), and the caller hears of the loss.
TEST(HttpTransport, ADroppedConnectionIsReportedAndTheRequestIsNeverResent)
{
    RawHttpCaptureServer server;
    RawHttpReply close;
    close.closeWithoutReply = true;
    server.setReply(close);
    CurlHttpTransport transport;
    for (const QByteArray method : { "POST", "GET" }) {
        HttpRequest request = post(urlOf(server));
        request.method = method;
        request.body = method == "POST" ? QByteArray("{}") : QByteArray();
        const HttpTransportError error = failureOf(transport, request);
        EXPECT_EQ(error.kind(), Kind::connectionLost) << method.toStdString();
        EXPECT_EQ(error.code(), static_cast<int>(QNetworkReply::RemoteHostClosedError));
    }
    // A resend would have come before the failure: the server closes each connection only after
    // reading its request, and the failure follows the last close.
    EXPECT_EQ(server.requests().size(), 2);

    // The same after an exchange whose server offered to keep its connection: a request on a
    // reused connection that dies unanswered would otherwise go out once more on a new one.
    RawHttpReply keep;
    keep.keepAlive = true;
    server.setReply(keep);
    EXPECT_EQ(runTask(transport.send(post(urlOf(server)))).response.statusCode, 200);
    server.setReply(close);
    EXPECT_EQ(failureOf(transport, post(urlOf(server))).kind(), Kind::connectionLost);
    EXPECT_EQ(server.requests().size(), 4);
}

TEST(HttpTransport, ASuccessReplyCutShortIsATransportErrorNeverASuccess)
{
    RawHttpCaptureServer server;
    CurlHttpTransport transport;
    RawHttpReply cut { 200, R"({"text":"the whole transcript"})" };
    cut.cutShort = true;
    server.setReply(cut);
    EXPECT_EQ(failureOf(transport, post(urlOf(server))).kind(), Kind::connectionLost);
    EXPECT_EQ(server.requests().size(), 1);
}

TEST(HttpTransport, ATimeOutCountsTimeWithoutProgress)
{
    RawHttpCaptureServer server;
    CurlHttpTransport transport;
    RawHttpReply stall;
    stall.stall = true;
    server.setReply(stall);
    HttpRequest request = post(urlOf(server));
    request.timeout = 1s;
    QElapsedTimer elapsed;
    elapsed.start();
    const HttpTransportError error = failureOf(transport, request);
    EXPECT_EQ(error.kind(), Kind::timedOut);
    EXPECT_EQ(error.code(), static_cast<int>(QNetworkReply::TimeoutError));
    EXPECT_GE(elapsed.elapsed(), 1000);

    // A reply that keeps moving may take longer than the time-out as a whole. It is sent from the
    // server's own thread, a byte every twentieth of the time-out: a test thread held up (a loaded
    // machine, a sanitizer) finds the bytes waiting when it runs again, which is progress.
    FakeHttpServer trickling;
    const QByteArray body = QByteArray("0123456789").repeated(4);
    FakeReply slow = FakeReply::json(200, body);
    slow.contentType = "application/octet-stream";
    slow.trickle = 50ms;
    trickling.reply(QStringLiteral("POST"), QStringLiteral("/x"), slow);
    request.url = urlOf(trickling);
    elapsed.restart();
    const HttpReply reply = runTask(transport.send(request), 30s);
    EXPECT_EQ(reply.data, body);
    EXPECT_GT(elapsed.elapsed(), 1000) << "the reply did not outlast the time-out";
}

TEST(HttpTransport, CancellingAbortsTheLoadAsATransportError)
{
    RawHttpCaptureServer server;
    RawHttpReply stall;
    stall.stall = true;
    server.setReply(stall);
    CurlHttpTransport transport;

    CancellationToken token;
    auto sending = transport.send(post(urlOf(server)), token);
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 1; }));
    token.cancel();
    try {
        (void)runTask(std::move(sending));
        FAIL() << "expected a transport error";
    } catch (const HttpTransportError &error) {
        EXPECT_EQ(error.kind(), Kind::cancelled);
        EXPECT_EQ(error.code(), static_cast<int>(QNetworkReply::OperationCanceledError));
    }

    // A token cancelled beforehand sends nothing.
    EXPECT_EQ(failureOf(transport, post(urlOf(server)), token).kind(), Kind::cancelled);
    EXPECT_EQ(server.requests().size(), 1);
}

TEST(HttpTransport, DestroyingTheTransportEndsItsExchanges)
{
    RawHttpCaptureServer server;
    RawHttpReply stall;
    stall.stall = true;
    server.setReply(stall);
    auto transport = std::make_unique<CurlHttpTransport>();
    auto sending = transport->send(post(urlOf(server)));
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 1; }));
    transport.reset();
    try {
        (void)runTask(std::move(sending), 5s);
        FAIL() << "expected a transport error";
    } catch (const HttpTransportError &error) {
        EXPECT_EQ(error.kind(), Kind::cancelled);
    }
}

TEST(HttpTransport, CredentialsNeverFollowARedirectToAnotherOrigin)
{
    FakeHttpServer elsewhere;
    elsewhere.reply(QStringLiteral("POST"), QStringLiteral("/steal"), FakeReply::json(200, "{}"));
    elsewhere.reply(QStringLiteral("GET"), QStringLiteral("/steal"), FakeReply::json(200, "{}"));
    FakeHttpServer server;
    CurlHttpTransport transport;
    for (const int status : { 301, 302, 303, 307, 308 }) {
        FakeReply redirect = FakeReply::json(status, {});
        redirect.headers = { { "Location", urlOf(elsewhere, QStringLiteral("/steal")).toString().toUtf8() } };
        server.reply(QStringLiteral("POST"), QStringLiteral("/x"), redirect);
        const HttpTransportError error = failureOf(transport, post(urlOf(server)));
        EXPECT_EQ(error.kind(), Kind::redirectRefused) << status;
        EXPECT_EQ(error.code(), static_cast<int>(QNetworkReply::InsecureRedirectError));
    }
    // Another port of the same host is another origin too.
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST(HttpTransport, SameOriginRedirectsAreFollowed)
{
    FakeHttpServer server;
    server.reply(QStringLiteral("POST"), QStringLiteral("/new"), FakeReply::json(201, R"({"moved":true})"));
    server.reply(QStringLiteral("GET"), QStringLiteral("/new"), FakeReply::json(200, R"({"got":true})"));
    CurlHttpTransport transport;
    struct Case {
        int status;
        QByteArray method; // of the followed request
        QByteArray body;
    } cases[] = { { 307, "POST", "{}" }, { 308, "POST", "{}" }, { 303, "GET", {} }, { 302, "GET", {} } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        FakeReply redirect = FakeReply::json(c.status, {});
        redirect.headers = { { "Location", "/new" } };
        server.reply(QStringLiteral("POST"), QStringLiteral("/old"), redirect);
        server.clearRequests();
        const HttpReply reply = runTask(transport.send(post(urlOf(server, QStringLiteral("/old")))));
        EXPECT_EQ(reply.response.statusCode, c.method == "POST" ? 201 : 200);
        EXPECT_EQ(reply.response.url, urlOf(server, QStringLiteral("/new")));
        const auto followed = server.requestsTo(QStringLiteral("/new"));
        ASSERT_EQ(followed.size(), 1);
        EXPECT_EQ(followed[0].method, QString::fromLatin1(c.method));
        EXPECT_EQ(followed[0].body, c.body);
        EXPECT_EQ(followed[0].header("Authorization"), QByteArray("Bearer tas_x"));
    }

    // A redirect loop ends.
    FakeReply loop = FakeReply::json(307, {});
    loop.headers = { { "Location", "/old" } };
    server.reply(QStringLiteral("POST"), QStringLiteral("/old"), loop);
    server.clearRequests();
    const HttpTransportError error = failureOf(transport, post(urlOf(server, QStringLiteral("/old"))));
    EXPECT_EQ(error.code(), static_cast<int>(QNetworkReply::TooManyRedirectsError));
    EXPECT_EQ(server.requests().size(), HttpTransport::maxRedirects + 1);
}

TEST(HttpTransport, CredentialsAreNeverSentInClearTextToARemoteHost)
{
    CurlHttpTransport transport;
    HttpRequest request = post(QUrl(QStringLiteral("http://192.0.2.10/x"))); // no loopback, no https
    EXPECT_EQ(failureOf(transport, request).kind(), Kind::untrustedTransport);
    request.headers = { { "X-Token", "secret" } };
    request.carriesCredentials = true;
    EXPECT_EQ(failureOf(transport, request).kind(), Kind::untrustedTransport);

    for (const char *url : { "ftp://127.0.0.1/x", "file:///etc/passwd", "relative/path" }) {
        request.url = QUrl(QString::fromLatin1(url));
        EXPECT_EQ(failureOf(transport, request).kind(), Kind::invalidRequest) << url;
    }
}

TEST(HttpTransport, ARepliesBodyIsReadOnlyUpToItsLimit)
{
    RawHttpCaptureServer server;
    CurlHttpTransport transport;
    HttpRequest request = post(urlOf(server));
    request.maxReplyBytes = 16;
    for (const bool announced : { true, false }) {
        SCOPED_TRACE(announced);
        RawHttpReply large { 200, QByteArray(17, 'x') };
        large.omitContentLength = !announced;
        server.setReply(large);
        EXPECT_EQ(failureOf(transport, request).kind(), Kind::replyTooLarge);

        RawHttpReply fits { 200, QByteArray(16, 'x') };
        fits.omitContentLength = !announced;
        server.setReply(fits);
        EXPECT_EQ(runTask(transport.send(request)).data, QByteArray(16, 'x'));
    }
}

TEST(HttpTransport, APlainReadFollowsARedirectToAnotherHttpsOriginAndNothingElseLeavesTheOrigin)
{
    TestTlsIdentity tls;
    FakeHttpServer downloads(tls); // the other origin, over https
    FakeHttpServer plainElsewhere; // another origin in clear text
    for (FakeHttpServer *target : { &downloads, &plainElsewhere }) {
        target->reply(QStringLiteral("GET"), QStringLiteral("/feed.json"), FakeReply::json(200, R"({"feed":true})"));
        target->reply(QStringLiteral("HEAD"), QStringLiteral("/feed.json"), FakeReply::json(200, {}));
    }
    FakeHttpServer plainOrigin;
    FakeHttpServer secureOrigin(tls);
    CurlHttpTransport transport;
    transport.setCertificateAuthorities(tls.certificatePath());

    enum class Secret { none, bearer, marked };
    const struct Case {
        const char *name;
        FakeHttpServer *origin;
        QByteArray method;
        Secret secret;
        FakeHttpServer *target;
        bool follows;
    } cases[] = {
        { "a GET to https elsewhere", &plainOrigin, "GET", Secret::none, &downloads, true },
        { "a HEAD to https elsewhere", &plainOrigin, "HEAD", Secret::none, &downloads, true },
        { "a GET from https to https elsewhere", &secureOrigin, "GET", Secret::none, &downloads, true },
        { "a GET from https down to http", &secureOrigin, "GET", Secret::none, &plainElsewhere, false },
        { "a GET to http elsewhere", &plainOrigin, "GET", Secret::none, &plainElsewhere, false },
        { "a POST", &plainOrigin, "POST", Secret::none, &downloads, false },
        { "a GET with a bearer token", &plainOrigin, "GET", Secret::bearer, &downloads, false },
        { "a GET marked as carrying a secret", &plainOrigin, "GET", Secret::marked, &downloads, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QUrl target = urlOf(*c.target, QStringLiteral("/feed.json"));
        FakeReply redirect = FakeReply::json(302, {});
        redirect.headers = { { "Location", target.toString().toUtf8() } };
        c.origin->reply(QString::fromLatin1(c.method), QStringLiteral("/latest"), redirect);
        downloads.clearRequests();
        plainElsewhere.clearRequests();

        HttpRequest request;
        request.url = urlOf(*c.origin, QStringLiteral("/latest"));
        request.method = c.method;
        if (c.secret == Secret::bearer)
            request.headers = { { "Authorization", "Bearer tas_x" } };
        request.carriesCredentials = c.secret == Secret::marked;
        if (c.follows) {
            const HttpReply reply = runTask(transport.send(request));
            EXPECT_EQ(reply.response.statusCode, 200);
            EXPECT_EQ(reply.response.url, target);
            ASSERT_EQ(c.target->requests().size(), 1);
            EXPECT_EQ(c.target->requests().first().method, QString::fromLatin1(c.method));
        } else {
            EXPECT_EQ(failureOf(transport, request).kind(), Kind::redirectRefused);
            EXPECT_TRUE(c.target->requests().isEmpty());
        }
    }
}

TEST(HttpTransport, ProxiesComeFromTheEnvironmentAndHttpsTunnelsPastThem)
{
    const QString name = QStringLiteral("service.test");
    TestTlsIdentity tls({ name });
    FakeHttpServer secure(tls);
    FakeHttpServer plain;
    for (FakeHttpServer *server : { &secure, &plain })
        server->reply(QStringLiteral("GET"), QStringLiteral("/feed.json"), FakeReply::json(200, R"({"ok":true})"));
    const QUrl secureUrl(QStringLiteral("https://%1:%2/feed.json").arg(name).arg(secure.port()));
    const QUrl plainUrl(QStringLiteral("http://%1:%2/feed.json").arg(name).arg(plain.port()));
    const QUrl loopbackUrl = urlOf(plain, QStringLiteral("/feed.json"));

    const QByteArray proxy = "PROXY"; // stands for the proxy's address
    const struct Case {
        const char *name;
        QList<std::pair<const char *, QByteArray>> variables;
        QUrl url;
        bool viaProxy;
    } cases[] = {
        { "https_proxy", { { "https_proxy", proxy } }, secureUrl, true },
        { "HTTPS_PROXY", { { "HTTPS_PROXY", proxy } }, secureUrl, true },
        { "all_proxy", { { "all_proxy", proxy } }, secureUrl, true },
        { "http_proxy for http", { { "http_proxy", proxy } }, plainUrl, true },
        { "http_proxy is not for https", { { "http_proxy", proxy } }, secureUrl, false },
        { "HTTP_PROXY is not read", { { "HTTP_PROXY", proxy } }, plainUrl, false },
        { "no_proxy names the host", { { "https_proxy", proxy }, { "no_proxy", name.toLatin1() } }, secureUrl, false },
        { "NO_PROXY names its domain", { { "all_proxy", proxy }, { "NO_PROXY", ".test" } }, plainUrl, false },
        { "loopback is always direct", { { "http_proxy", proxy }, { "all_proxy", proxy } }, loopbackUrl, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeProxy proxyServer;
        proxyServer.route(QStringLiteral("%1:%2").arg(name).arg(secure.port()), quint16(secure.port()));
        proxyServer.route(QStringLiteral("%1:%2").arg(name).arg(plain.port()), quint16(plain.port()));
        QList<std::pair<const char *, QByteArray>> variables;
        for (const auto &[variable, value] : c.variables)
            variables.append({ variable, value == proxy ? proxyServer.url().toString().toUtf8() : value });
        const ProxyVariables environment(variables);
        CurlHttpTransport transport;
        transport.setCertificateAuthorities(tls.certificatePath());
        // A direct connection finds the name here; through the proxy, only the proxy resolves it.
        transport.resolveHost(name, secure.port(), QStringLiteral("127.0.0.1"));
        transport.resolveHost(name, plain.port(), QStringLiteral("127.0.0.1"));
        secure.clearRequests();
        plain.clearRequests();

        HttpRequest request;
        request.url = c.url;
        const bool secret = c.url.scheme() == QLatin1String("https") || c.url == loopbackUrl;
        if (secret)
            request.headers = { { "Authorization", "Bearer tas_secret_42" } };
        const HttpReply reply = runTask(transport.send(request));
        EXPECT_EQ(reply.response.statusCode, 200);
        const QList<quorvane::test::RecordedRequest> arrived
            = c.url.scheme() == QLatin1String("https") ? secure.requests() : plain.requests();
        ASSERT_EQ(arrived.size(), 1);
        if (secret) {
            EXPECT_EQ(arrived.first().header("Authorization"), QByteArray("Bearer tas_secret_42"));
        }

        if (!c.viaProxy) {
            EXPECT_TRUE(proxyServer.requestLines().isEmpty()) << qPrintable(proxyServer.requestLines().join(u'|'));
            continue;
        }
        ASSERT_EQ(proxyServer.requestLines().size(), 1);
        if (c.url.scheme() == QLatin1String("https")) {
            EXPECT_EQ(proxyServer.requestLines().first(),
                QStringLiteral("CONNECT %1:%2 HTTP/1.1").arg(name).arg(secure.port()));
            EXPECT_FALSE(proxyServer.seen().contains("tas_secret_42"));
            EXPECT_FALSE(proxyServer.seen().contains("/feed.json"));
        } else {
            EXPECT_EQ(proxyServer.requestLines().first(), QStringLiteral("GET %1 HTTP/1.1").arg(plainUrl.toString()));
        }
    }
}

// The library quotes a proxy address it cannot take apart whole, password included, and callers
// log, report and show the failure's text: it must never carry the address's user information.
TEST(HttpTransport, NoFailureTextCarriesTheUserInformationOfAProxyAddress)
{
    HttpRequest request;
    request.url = QUrl(QStringLiteral("https://service.example/feed.json"));
    for (const auto &proxy : quorvane::test::unreadableProxyAddresses()) {
        for (const char *variable : { "https_proxy", "all_proxy" }) {
            SCOPED_TRACE(std::string(proxy.name) + " in " + variable);
            const ProxyVariables environment({ { variable, proxy.address } });
            CurlHttpTransport transport;
            const HttpTransportError error = failureOf(transport, request);
            EXPECT_EQ(error.kind(), Kind::cannotConnect);
            const QString text = error.message() + QString::fromUtf8(error.what());
            for (const char *secret : { "quser", "Summer" })
                EXPECT_FALSE(text.contains(QLatin1String(secret))) << qPrintable(error.message());
            // The failure still says where to look.
            EXPECT_TRUE(error.message().contains(QLatin1String(variable))) << qPrintable(error.message());
        }
    }
}

// Addresses the library quotes that are not the value of a proxy variable (one given in code, a
// variable's address in another form) lose their user information all the same, quoted (all
// between the quotes, spaces included) or not (up to white space or a slash).
TEST(HttpTransport, AddressesInAFailureTextLoseTheirUserInformationWhereverTheyCameFrom)
{
    const ProxyVariables environment({ { "https_proxy", QByteArray("http://quser:Summer2026@proxy.example:3128") } });
    const struct {
        const char *text;
        const char *scrubbed;
    } cases[] = {
        { "Unsupported proxy syntax in 'http://quser:Summer 2026!@10.1.2.3:3128': Bad port number",
            "Unsupported proxy syntax in 'http://10.1.2.3:3128': Bad port number" },
        { R"(Could not resolve proxy "quser:Summer 2026@proxy example:port")",
            R"(Could not resolve proxy "proxy example:port")" },
        { "proxy 'socks9://quser:Sum@mer@proxy.example' and 'http://other:Winter@b:1' both",
            "proxy 'socks9://proxy.example' and 'http://b:1' both" },
        { "Failed to connect to http://quser:Summer#2026@proxy.example:3128/path after 3 ms",
            "Failed to connect to http://proxy.example:3128/path after 3 ms" },
        { "via gopher://quser:Sum@mer2026@proxy.example:3128 and HTTPS://a:b@c",
            "via gopher://proxy.example:3128 and HTTPS://c" },
        { "Proxy CONNECT aborted (mailto 'nobody' at 'example') in 0 ms",
            "Proxy CONNECT aborted (mailto 'nobody' at 'example') in 0 ms" },
        { "Unsupported proxy syntax in 'http://quser:Summer2026@proxy.example:3128'",
            "Unsupported proxy syntax in '$https_proxy'" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(quorvane::platform::withoutUserInformation(QString::fromUtf8(c.text)), QString::fromUtf8(c.scrubbed));
    }
}

TEST(HttpTransport, AProxyThatRefusesTheTunnelIsAFailureToConnectWithItsStatus)
{
    FakeHttpServer secure;
    FakeProxy proxy;
    proxy.route(QStringLiteral("service.test:%1").arg(secure.port()), quint16(secure.port()));
    const ProxyVariables environment({ { "https_proxy", proxy.url().toString().toUtf8() } });
    CurlHttpTransport transport;
    HttpRequest request;
    request.url = QUrl(QStringLiteral("https://service.test:%1/feed.json").arg(secure.port()));
    for (const auto &[status, code] : { std::pair(403, QNetworkReply::ProxyConnectionRefusedError),
             std::pair(407, QNetworkReply::ProxyAuthenticationRequiredError) }) {
        SCOPED_TRACE(status);
        proxy.refuseTunnels(status);
        const HttpTransportError error = failureOf(transport, request);
        EXPECT_EQ(error.kind(), Kind::cannotConnect);
        EXPECT_EQ(error.code(), static_cast<int>(code));
        EXPECT_TRUE(error.message().contains(QString::number(status))) << qPrintable(error.message());
    }
    EXPECT_TRUE(secure.requests().isEmpty());
}
