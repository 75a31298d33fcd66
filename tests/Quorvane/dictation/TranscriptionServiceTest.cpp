/*
 * Tests drive the transcription client through a real curl transport against a local capture
 * server that records raw requests, checking the exact multipart bytes and headers sent, how
 * status and reply body become a transcript or a typed error, and the user-facing error sentences.
 * A fixture builds each service with a fixed device id, a fake bundle version and an authorization
 * callback that counts its reads. Helpers run the returned task to completion and either return
 * the response or catch the error. Each test sets the server's canned reply before calling, then
 * inspects the requests the server recorded in order.
 */
#include "Quorvane/dictation/TranscriptionService.h"
#include "platform/linux/CurlHttpTransport.h"

#include "Quorvane/diagnostics/DeviceID.h"
#include "platform/fake/FakeBundleInfo.h"
#include "tests/support/RawHttpCaptureServer.h"
#include "tests/support/RunTask.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTcpServer>

using namespace quorvane;
using namespace quorvane::test;
using namespace std::chrono_literals;

using TranscribeError = TranscriptionService::TranscribeError;
using Kind = TranscribeError::Kind;

namespace {

// Headers for a signed-in session; tests clear them to act signed out, and the byte-for-byte test
// expects them after the client's own headers, in this order.
const AuthorizationHeaders signedIn {
    { QStringLiteral("Authorization"), QStringLiteral("Bearer tok-123") },
    { QStringLiteral("X-Trelvo-Account-Id"), QStringLiteral("acct-9") },
    { QStringLiteral("X-Trelvo-App"), QStringLiteral("quorvane") },
    { QStringLiteral("X-Trelvo-Platform"), QStringLiteral("macos") },
};

// A small clip with bytes that would trip up any text handling: NUL, CR, LF and high bytes.
QByteArray sampleClip()
{
    // Explicit lengths are needed because the literals contain NUL bytes, at which a plain
    // C-string constructor would stop.
    QByteArray clip("RIFF\x24\x00\x00\x00WAVEfmt ", 16);
    // Embeds CR LF and a boundary-like run, so an exact body comparison shows the clip is copied
    // verbatim rather than escaped or split.
    clip.append("\r\n\0\xff\xfe--Boundary-\r\n", 19);
    return clip;
}

// Yields an empty string when Content-Type lacks this exact prefix, so a malformed header makes
// the later body comparisons fail instead of crashing.
QString boundaryOf(const RawHttpRequest &request)
{
    const QByteArray prefix = "multipart/form-data; boundary=";
    const QByteArray type = request.header("Content-Type");
    return type.startsWith(prefix) ? QString::fromUtf8(type.mid(prefix.size())) : QString();
}

class TranscriptionServiceTest : public ::testing::Test
{
protected:
    // The authorization lambda reads m_authorization at call time, so a test may change it before
    // transcribing; m_headerReads counts how often the service asked for credentials.
    TranscriptionService makeService(const QUrl &base)
    {
        return TranscriptionService(
            &m_session, base,
            [this]() {
                ++m_headerReads;
                return m_authorization;
            },
            []() { return QStringLiteral("5E0C1A2B-0000-4000-8000-00000000ABCD"); }, m_bundle);
    }

    TranscriptionService::Response transcribe(
        const QByteArray &wav, std::optional<QString> prompt = std::nullopt, bool onboardingTest = false)
    {
        // A new service for each call, but the server and transport are fixture members, so
        // recorded requests accumulate across calls within one test.
        auto service = makeService(m_server.baseUrl());
        return runTask(service.transcribe(wav, std::move(prompt), onboardingTest));
    }

    // The error a call raises; fails the test when it returns a transcript instead.
    TranscribeError transcribeError(
        const QByteArray &wav, std::optional<QUrl> base = std::nullopt, std::chrono::milliseconds timeout = 60s)
    {
        auto service = makeService(base.value_or(m_server.baseUrl()));
        // Lets the stall test give up after a short timeout instead of the 60-second default.
        service.setTransferTimeout(timeout);
        try {
            const auto response = runTask(service.transcribe(wav, std::nullopt, false));
            ADD_FAILURE() << "expected an error, got text: " << response.text.toStdString();
        } catch (const TranscribeError &error) {
            return error;
        }
        return TranscribeError::transport(QString());
    }

    RawHttpCaptureServer m_server;
    platform::CurlHttpTransport m_session;
    // The short version string feeds X-Client-Version; an empty FakeBundleInfo makes the client
    // send "?".
    platform::FakeBundleInfo m_bundle { { { QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.4.2") } } };
    AuthorizationHeaders m_authorization = signedIn;
    int m_headerReads = 0;
};

TEST_F(TranscriptionServiceTest, SendsTheMultipartRequestByteForByte)
{
    m_server.setReply({ 200, R"({"text":"hi"})" });
    const QByteArray clip = sampleClip();
    EXPECT_EQ(transcribe(clip, QStringLiteral("Vocabulary: Acme Labs, Zürich."), true).text, QStringLiteral("hi"));

    ASSERT_EQ(m_server.requests().size(), 1);
    const RawHttpRequest &request = m_server.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/quorvane/transcribe");

    const QString boundary = boundaryOf(request);
    // The boundary must be "Boundary-" followed by an uppercase UUID.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^Boundary-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
            .match(boundary)
            .hasMatch())
        << boundary.toStdString();

    // Our headers go out in this order, with exactly these values; Qt adds its own (Host,
    // Content-Length, ...) around them.
    const QList<std::pair<QByteArray, QByteArray>> expectedHeaders {
        { "Content-Type", "multipart/form-data; boundary=" + boundary.toUtf8() },
        { "X-Device-Id", "5E0C1A2B-0000-4000-8000-00000000ABCD" },
        { "X-Client", "Quorvane" },
        { "X-Client-Version", "1.4.2" },
        { "X-Onboarding-Test", "1" },
        { "Authorization", "Bearer tok-123" },
        { "X-Trelvo-Account-Id", "acct-9" },
        { "X-Trelvo-App", "quorvane" },
        { "X-Trelvo-Platform", "macos" },
    };
    // Keeping request headers whose names match an expected one preserves the order they were sent
    // in, so the comparison checks order and values while ignoring headers the transport adds.
    QList<std::pair<QByteArray, QByteArray>> ours;
    for (const auto &header : request.headers) {
        for (const auto &expected : expectedHeaders) {
            if (header.first.compare(expected.first, Qt::CaseInsensitive) == 0)
                ours.append(header);
        }
    }
    EXPECT_EQ(ours, expectedHeaders);

    const QByteArray b = boundary.toUtf8();
    // File part first with filename audio.wav and the raw clip, then the prompt part encoded as
    // UTF-8 (ü becomes C3 BC), then the closing delimiter ending in "--".
    const QByteArray expectedBody = "--" + b + "\r\n"
        + "Content-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
        + "Content-Type: audio/wav\r\n\r\n" + clip + "\r\n" + "--" + b + "\r\n"
        + "Content-Disposition: form-data; name=\"prompt\"\r\n\r\n" + "Vocabulary: Acme Labs, Z\xc3\xbcrich." + "\r\n"
        + "--" + b + "--\r\n";
    EXPECT_EQ(request.body, expectedBody);
}

TEST_F(TranscriptionServiceTest, AbsentOrEmptyPromptLeavesThePromptPartOut)
{
    m_server.setReply({ 200, R"({"text":"hi"})" });
    const QByteArray clip = sampleClip();
    // Both an absent prompt and an empty one must give a body with only the file part.
    for (const std::optional<QString> &prompt : { std::optional<QString>(), std::optional<QString>(QString()) }) {
        (void)transcribe(clip, prompt);
        const RawHttpRequest &request = m_server.requests().back();
        const QByteArray b = boundaryOf(request).toUtf8();
        EXPECT_EQ(request.body,
            "--" + b + "\r\n" + "Content-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
                + "Content-Type: audio/wav\r\n\r\n" + clip + "\r\n--" + b + "--\r\n");
    }
    ASSERT_EQ(m_server.requests().size(), 2);
    // Each request draws a new boundary.
    EXPECT_NE(boundaryOf(m_server.requests()[0]), boundaryOf(m_server.requests()[1]));
}

TEST_F(TranscriptionServiceTest, SignedOutAndUnversionedRequestIsStillSent)
{
    m_authorization.clear();
    m_bundle = platform::FakeBundleInfo();
    m_server.setReply({ 200, R"({"text":"ok"})" });
    EXPECT_EQ(transcribe(sampleClip()).text, QStringLiteral("ok"));

    ASSERT_EQ(m_server.requests().size(), 1);
    const RawHttpRequest &request = m_server.requests().front();
    EXPECT_EQ(request.header("X-Client-Version"), "?");
    for (const QByteArray name :
        { "Authorization", "X-Trelvo-Account-Id", "X-Trelvo-App", "X-Trelvo-Platform", "X-Onboarding-Test" })
        EXPECT_FALSE(request.hasHeader(name)) << name.toStdString();
    // Even when the callback returns no headers it is read exactly once per transcription.
    EXPECT_EQ(m_headerReads, 1);
}

TEST_F(TranscriptionServiceTest, SizeGateAllowsExactly25MiB)
{
    m_server.setReply({ 200, R"({"text":"long"})" });
    const QByteArray atCap(TranscriptionService::maxPayloadBytes, 'a');
    EXPECT_EQ(transcribe(atCap).text, QStringLiteral("long"));
    ASSERT_EQ(m_server.requests().size(), 1);
    EXPECT_TRUE(m_server.requests().front().body.contains(atCap));

    // One byte over the cap is rejected before any request is made.
    const TranscribeError error = transcribeError(QByteArray(TranscriptionService::maxPayloadBytes + 1, 'a'));
    EXPECT_EQ(error.kind(), Kind::payloadTooLarge);
    // 26,214,401 is 25 × 1024 × 1024 + 1, so maxPayloadBytes is 26,214,400; the description still
    // says 25 MB, so the size is shown in whole MiB rounded down.
    EXPECT_EQ(error.bytes(), 26'214'401);
    EXPECT_EQ(error.description(), QStringLiteral("Audio is 25 MB, above the 25 MB cap. Try a shorter dictation."));
    EXPECT_EQ(m_server.requests().size(), 1); // nothing more was sent
}

// Status and body in, transcript or error out: the order of the tests matters (a non-JSON 503 is
// an HTTP error), and Qt's own error flags for 4xx/5xx must not turn replies into transport errors.
TEST_F(TranscriptionServiceTest, MapsStatusAndBody)
{
    // A case with no kind expects success and compares the trimmed transcript, e.g. "  hello world
    // \n" becomes "hello world"; otherwise textOrBody is checked only for http errors.
    struct Case {
        int status;
        QByteArray body;
        std::optional<Kind> kind; // nothing: success
        QString textOrBody; // the transcript, or the http error's body
    } cases[] = {
        { 200, "{\"text\":\"  hello world \\n\"}", std::nullopt, QStringLiteral("hello world") },
        { 201, R"({"text":"","other":[1,2]})", std::nullopt, QString() },
        { 200, "{}", Kind::decode, {} },
        { 200, R"({"text":null})", Kind::decode, {} },
        { 200, "not json", Kind::decode, {} },
        { 200, R"({"text":42})", Kind::decode, {} },
        { 200, R"(["text"])", Kind::decode, {} },
        { 503, "{}", Kind::serverNotConfigured, {} },
        { 503, R"({"error":"no key"})", Kind::serverNotConfigured, {} },
        { 503, "<html>down</html>", Kind::http, QStringLiteral("<html>down</html>") },
        { 500, R"({"error":"model failed"})", Kind::http, QStringLiteral("model failed") },
        { 404, "{}", Kind::http, QString() },
        { 500, R"({"error":42})", Kind::http, QStringLiteral(R"({"error":42})") },
        { 502, QByteArray("\xff\xfe\xfd", 3), Kind::http, QString() },
        { 401, R"({"error":null})", Kind::http, QString() },
    };
    // Cases run in sequence against one fixture; each replaces the server's reply, and only http
    // errors have their status and body compared.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.status << " " << c.body.toStdString());
        m_server.setReply({ c.status, c.body });
        if (!c.kind) {
            EXPECT_EQ(transcribe(sampleClip()).text, c.textOrBody);
            continue;
        }
        const TranscribeError error = transcribeError(sampleClip());
        EXPECT_EQ(error.kind(), *c.kind);
        if (error.kind() == Kind::http) {
            EXPECT_EQ(error.status(), c.status);
            EXPECT_EQ(error.body(), c.textOrBody);
        }
    }
}

TEST_F(TranscriptionServiceTest, TransferFailuresAreTransportErrors)
{
    // Listening on an ephemeral port and closing it leaves a local port that refuses connections.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QUrl refused(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
    closed.close();
    EXPECT_EQ(transcribeError(sampleClip(), refused).kind(), Kind::transport);

    // The server accepts the request and closes the connection without answering.
    m_server.setReply({ .status = 200, .body = {}, .contentType = {}, .stall = false, .closeWithoutReply = true });
    EXPECT_EQ(transcribeError(sampleClip()).kind(), Kind::transport);

    // The server never answers; with a 300 ms transfer timeout the call fails as a transport error
    // carrying the connection sentence.
    m_server.setReply({ .status = 200, .body = {}, .contentType = {}, .stall = true });
    const TranscribeError timedOut = transcribeError(sampleClip(), std::nullopt, 300ms);
    EXPECT_EQ(timedOut.kind(), Kind::transport);
    EXPECT_EQ(timedOut.description(),
        QStringLiteral("Couldn't reach the transcription service. Check your connection and try again."));
}

TEST_F(TranscriptionServiceTest, RefusesToSendCredentialsOverPlainHttp)
{
    // A plain-http remote base is refused as a transport error before the authorization callback
    // is ever invoked, as m_headerReads staying at zero shows.
    const TranscribeError error = transcribeError(sampleClip(), QUrl(QStringLiteral("http://api.example.com")));
    EXPECT_EQ(error.kind(), Kind::transport);
    EXPECT_EQ(m_headerReads, 0);
}

TEST_F(TranscriptionServiceTest, AppClientUsesTheConfiguredProductApiAndDeviceId)
{
    m_server.setReply({ 200, R"({"text":"ok"})" });
    // The two-argument constructor takes its base URL from this variable at construction, so it is
    // unset right after and does not reach other tests.
    qputenv("QUORVANE_PRODUCT_API_URL", m_server.baseUrl().toString().toUtf8());
    TranscriptionService service(&m_session, []() { return AuthorizationHeaders {}; });
    qunsetenv("QUORVANE_PRODUCT_API_URL");
    EXPECT_EQ(runTask(service.transcribe(sampleClip(), std::nullopt, false)).text, QStringLiteral("ok"));

    ASSERT_EQ(m_server.requests().size(), 1);
    const RawHttpRequest &request = m_server.requests().front();
    EXPECT_EQ(request.target, "/api/quorvane/transcribe");
    // Without an injected device id the header carries DeviceID::current().
    EXPECT_EQ(QString::fromUtf8(request.header("X-Device-Id")), DeviceID::current());
    EXPECT_FALSE(request.header("X-Client-Version").isEmpty());
}

TEST(TranscribeError, DescriptionsAreTheUserFacingSentences)
{
    // 60 MiB − 1 byte is 62,914,559 bytes, which rounds down to 59 MB.
    EXPECT_EQ(TranscribeError::payloadTooLarge(60LL * 1024 * 1024 - 1).description(),
        QStringLiteral("Audio is 59 MB, above the 25 MB cap. Try a shorter dictation."));
    // The server's detail never reaches the user-facing sentence.
    EXPECT_EQ(TranscribeError::http(500, QStringLiteral("secret detail")).description(),
        QStringLiteral("Something went wrong while transcribing. Please try again."));
    EXPECT_EQ(TranscribeError::decode(QStringLiteral("x")).description(),
        QStringLiteral("We couldn't finish transcribing that recording. Please try again."));
    EXPECT_EQ(TranscribeError::serverNotConfigured().description(),
        QStringLiteral("Transcription isn't available right now. Please try again in a bit."));
    // what() carries the same sentence as description().
    EXPECT_STREQ(TranscribeError::serverNotConfigured().what(),
        "Transcription isn't available right now. Please try again in a bit.");
}

} // namespace
