#include "platform/linux/HttpAnalyticsClient.h"
#include "platform/fake/FakeTime.h"
#include "platform/linux/CurlHttpTransport.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/RunTask.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace quorvane::platform;
using quorvane::test::FakeHttpServer;
using quorvane::test::FakeReply;
using quorvane::test::waitUntil;

namespace
{

class HttpAnalyticsClientTest : public ::testing::Test
{
protected:
    HttpAnalyticsClientTest()
    {
        m_server.reply(QStringLiteral("POST"), HttpAnalyticsClient::eventsPath, FakeReply::json(200, "{}"));
    }

    AnalyticsClientConfiguration configuration(bool lifecycle = false) const
    {
        return AnalyticsClientConfiguration { QStringLiteral("qv_testkey"), m_server.baseUrl(), lifecycle };
    }

    [[nodiscard]] QList<QJsonObject> postedBodies() const
    {
        QList<QJsonObject> bodies;
        for (const auto &request : m_server.requestsTo(HttpAnalyticsClient::eventsPath))
            bodies.append(QJsonDocument::fromJson(request.body).object());
        return bodies;
    }

    static QStringList eventNames(const QJsonObject &body)
    {
        QStringList names;
        for (const auto &event : body.value(QStringLiteral("events")).toArray())
            names.append(event.toObject().value(QStringLiteral("event")).toString());
        return names;
    }

    FakeHttpServer m_server;
    CurlHttpTransport m_network;
    FakeTime m_time;
};

} // namespace

TEST_F(HttpAnalyticsClientTest, SendsCapturedEventsWithTheirIdentity)
{
    HttpAnalyticsClient client(m_network, m_time, m_time);
    client.setup(configuration(/*lifecycle*/ true));
    client.capture(QStringLiteral("quorvane_a"),
        { { QStringLiteral("distinct_id"), QStringLiteral("dev-1") }, { QStringLiteral("n"), 1 } });
    client.identify(QStringLiteral("ta_1"));
    client.capture(QStringLiteral("quorvane_b"), {});
    client.flush();

    ASSERT_TRUE(waitUntil([&] { return postedBodies().size() == 1; }));
    const QJsonObject body = postedBodies().first();
    EXPECT_EQ(body.value(QStringLiteral("project_key")).toString(), QStringLiteral("qv_testkey"));
    const QJsonArray events = body.value(QStringLiteral("events")).toArray();
    ASSERT_EQ(events.size(), 3);
    EXPECT_EQ(eventNames(body), (QStringList { HttpAnalyticsClient::appOpenedEvent, "quorvane_a", "quorvane_b" }));
    const QJsonObject a = events.at(1).toObject();
    EXPECT_EQ(a.value(QStringLiteral("distinct_id")).toString(), QStringLiteral("dev-1"));
    EXPECT_EQ(a.value(QStringLiteral("properties")).toObject().value(QStringLiteral("n")).toInt(), 1);
    EXPECT_EQ(a.value(QStringLiteral("timestamp")).toString(), QStringLiteral("2023-11-14T22:13:20.000Z"));
    EXPECT_EQ(events.at(2).toObject().value(QStringLiteral("distinct_id")).toString(), QStringLiteral("ta_1"));
    EXPECT_NE(events.at(0).toObject().value(QStringLiteral("id")).toString(),
        events.at(1).toObject().value(QStringLiteral("id")).toString());
}

TEST_F(HttpAnalyticsClientTest, FlushesOnItsOwnAfterTheDelayInBatches)
{
    HttpAnalyticsClient::Options options;
    options.flushDelay = std::chrono::seconds(2);
    options.maxBatchSize = 2;
    HttpAnalyticsClient client(m_network, m_time, m_time, options);
    client.setup(configuration());
    for (int i = 0; i < 5; ++i)
        client.capture(QStringLiteral("e%1").arg(i), {});

    // The flush timer is armed on the client's thread, then runs on the fake clock.
    ASSERT_TRUE(waitUntil([&] { return m_time.pendingCount() == 1; }));
    m_time.advance(std::chrono::milliseconds(1999));
    QCoreApplication::processEvents();
    EXPECT_EQ(client.queuedCount(), 5);
    m_time.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(waitUntil([&] { return postedBodies().size() == 3; }));
    QStringList all;
    for (const auto &body : postedBodies())
        all += eventNames(body);
    all.sort();
    EXPECT_EQ(all, (QStringList { "e0", "e1", "e2", "e3", "e4" }));
    EXPECT_EQ(client.queuedCount(), 0);
}

TEST_F(HttpAnalyticsClientTest, DropsEventsWhileNotSetUpOrAfterReset)
{
    HttpAnalyticsClient client(m_network, m_time, m_time);
    client.capture(QStringLiteral("before_setup"), {});
    EXPECT_EQ(client.queuedCount(), 0);

    client.setup(configuration(/*lifecycle*/ true));
    client.identify(QStringLiteral("ta_1"));
    client.capture(QStringLiteral("queued_then_reset"), {});
    client.reset();
    client.capture(QStringLiteral("after_reset"), {});
    EXPECT_EQ(client.queuedCount(), 0);

    // Set up again: a fresh anonymous identity, and the launch event is not recorded twice.
    client.setup(configuration(/*lifecycle*/ true));
    client.capture(QStringLiteral("after_setup_again"), {});
    client.flush();
    ASSERT_TRUE(waitUntil([&] { return postedBodies().size() == 1; }));
    const QJsonArray events = postedBodies().first().value(QStringLiteral("events")).toArray();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.at(0).toObject().value(QStringLiteral("event")).toString(), QStringLiteral("after_setup_again"));
    EXPECT_NE(events.at(0).toObject().value(QStringLiteral("distinct_id")).toString(), QStringLiteral("ta_1"));
}

TEST_F(HttpAnalyticsClientTest, RefusesAHostWithoutTrustedTransport)
{
    HttpAnalyticsClient client(m_network, m_time, m_time);
    client.setup(AnalyticsClientConfiguration {
        QStringLiteral("qv_testkey"), QUrl(QStringLiteral("http://events.example.com")), false });
    client.capture(QStringLiteral("e"), {});
    EXPECT_EQ(client.queuedCount(), 0);
}
