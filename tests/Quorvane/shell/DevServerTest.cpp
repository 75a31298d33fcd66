// The development server as a newcomer runs it: the program on one local port, and the app's own
// clients pointed at it by the environment it prints.
#include "tests/support/DevServer.h"
#include "Quorvane/dictation/TranscriptionService.h"
#include "Quorvane/history/DictationSyncService.h"
#include "Quorvane/history/TranscriptHistory.h"
#include "Quorvane/shell/AccountWiring.h"
#include "platform/fake/FakeBundleInfo.h"
#include "tests/Quorvane/account/AccountHarness.h"
#include "tests/support/EndsWithTheTest.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>

using namespace quorvane;
using namespace quorvane::test;
using namespace std::chrono_literals;

namespace {

/// The server program on a port the system picks; the exports it prints, by name.
class DevServerProcess
{
public:
    DevServerProcess()
    {
        m_process.setProgram(QStringLiteral(QUORVANE_DEVSERVER_PROGRAM));
        m_process.setArguments({ QStringLiteral("--port"), QStringLiteral("0") });
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        test::endWithTheTest(m_process);
        m_process.start();
    }
    ~DevServerProcess()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    /// Reads the exports until the four service addresses are there.
    bool readExports()
    {
        static const QRegularExpression line(QStringLiteral("^export (QUORVANE_[A-Z_]+_URL)=(\\S+)$"));
        return waitUntil([&]() {
            while (m_process.canReadLine()) {
                const auto match = line.match(QString::fromUtf8(m_process.readLine()).trimmed());
                if (match.hasMatch())
                    exports.insert(match.captured(1), match.captured(2));
            }
            return exports.size() == 4;
        });
    }

    [[nodiscard]] platform::ServiceEndpoints endpoints() const
    {
        return { QUrl(exports.value(QStringLiteral("QUORVANE_PRODUCT_API_URL"))),
            QUrl(exports.value(QStringLiteral("QUORVANE_IDENTITY_URL"))),
            QUrl(exports.value(QStringLiteral("QUORVANE_AUTHORITY_URL"))),
            QUrl(exports.value(QStringLiteral("QUORVANE_MARKETING_CAPTURE_URL"))) };
    }

    QHash<QString, QString> exports;

private:
    QProcess m_process;
};

/// Sends one raw request to `base`'s port; the answer's status code, once the server closed.
int statusOf(const QUrl &base, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(base.port()));
    QByteArray answer;
    QObject::connect(&socket, &QTcpSocket::connected, [&]() { socket.write(request); });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&]() { answer += socket.readAll(); });
    EXPECT_TRUE(waitUntil([&]() { return socket.state() == QAbstractSocket::UnconnectedState; }));
    return answer.mid(9, 3).toInt();
}

QByteArray listWith(const QByteArray &tas)
{
    return "GET /api/quorvane/dictations?limit=200 HTTP/1.1\r\nAuthorization: Bearer " + tas
        + "\r\nX-Trelvo-Account-Id: ta_1\r\nX-Trelvo-App: quorvane\r\nX-Trelvo-Platform: macos\r\n\r\n";
}

} // namespace

TEST(DevServer, SignsInTranscribesAndSyncsTheAppsClientsOnOnePort)
{
    DevServerProcess server;
    ASSERT_TRUE(server.readExports()) << "the server printed no exports";
    const platform::ServiceEndpoints endpoints = server.endpoints();
    const QRegularExpression loopback(QStringLiteral("^http://127\\.0\\.0\\.1:[0-9]+$"));
    for (const QString &value : server.exports)
        EXPECT_TRUE(loopback.match(value).hasMatch()) << qPrintable(value);
    EXPECT_EQ(QSet<QString>(server.exports.cbegin(), server.exports.cend()).size(), 1) << "one port for all";

    // A browser sign-in: discovery, the authority's redirect back to the app, the code exchange.
    AccountHarness account(true, endpoints);
    auto &service = account.attach();
    ASSERT_TRUE(runTask(service.signIn(trelvo::OAuthDriver::ProviderHint::email)));
    AccountHarness::settle();
    ASSERT_EQ(service.trelvoAccountID(), FakeIdentityService::accountID);
    ASSERT_EQ(account.browser.redirects().size(), 1);
    EXPECT_TRUE(
        account.browser.redirects().first().toString().startsWith(QStringLiteral("quorvane://auth/callback?code=")));

    // The online check of a restore: its proof names the shared address, which the server accepts.
    EXPECT_TRUE(runTask(account.bridge->manager().restore(true)).has_value());
    EXPECT_FALSE(account.bridge->manager().isOffline());

    platform::CurlHttpTransport network;
    platform::FakeBundleInfo bundle;
    TranscriptionService transcription(
        &network, endpoints.productApi, AccountWiring::authorizationHeaders(service),
        []() { return QStringLiteral("DEVICE-1"); }, bundle);
    const auto transcript = runTask(transcription.transcribe(QByteArray("RIFF\0\0\0\0WAVE", 12), std::nullopt, false));
    EXPECT_EQ(transcript.text, DevServer::defaultTranscript);

    QTemporaryDir folder;
    platform::InMemoryDefaults defaults;
    platform::FakeTime clock { platform::WallClock::now() };
    TranscriptHistory history(defaults, clock, folder.path());
    DictationSyncService sync({ &history, AccountWiring::authorizationHeaders(service), &network, &defaults, &clock,
        endpoints.productApi, [](const QString &, const QVariantMap &) {}, {} });
    runTask(sync.fetchAll());
    ASSERT_TRUE(sync.lastFetchAt().has_value());
    QStringList texts;
    for (const auto &item : history.items())
        texts.append(item.text);
    EXPECT_EQ(texts.size(), 2) << qPrintable(texts.join(QLatin1Char('|')));
    EXPECT_TRUE(texts.contains(QStringLiteral("Remember to water the plants before the weekend.")));
}

TEST(DevServer, TheProductApiFollowsTheSessionTheIdentityServiceHandsOut)
{
    DevServer server;
    EXPECT_EQ(statusOf(server.baseUrl(), listWith("tas_0")), 200) << "the session it starts with";

    const QByteArray body = R"({"app_slug":"quorvane","refresh_token":"rt_0"})";
    EXPECT_EQ(statusOf(server.baseUrl(),
                  "POST /api/app-sessions/refresh HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\n\r\n" + body),
        200);
    EXPECT_EQ(statusOf(server.baseUrl(), listWith("tas_1")), 200) << "the rotated session is honoured";
    EXPECT_EQ(statusOf(server.baseUrl(), listWith("tas_0")), 401) << "the replaced one is not";
}
