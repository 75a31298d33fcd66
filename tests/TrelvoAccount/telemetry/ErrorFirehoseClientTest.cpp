/*
 * Exercises the error-report client end to end against a fake HTTP server and a fake clock that
 * also schedules its timers. Observations are normalized and coalesced into counted entries in a
 * buffer. Entries move into pending batches when fifty problems are buffered or the coalescing
 * window has passed. A flush loop posts the batches, with its first tick 60 s after start, and
 * failed posts retry with jittered back-off. Consent, a per-problem circuit breaker and size
 * limits decide what is ever recorded or sent, and virtual time moves only when a test advances
 * it.
 */
#include "TrelvoAccount/telemetry/ErrorFirehoseClient.h"
#include "TrelvoAccount/telemetry/ErrorEventFormat.h"
#include "TrelvoAccount/telemetry/ErrorTelemetryConsent.h"
#include "platform/fake/FakeTime.h"
#include "platform/fake/InMemoryDefaults.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/RecordingHttpTransport.h"
#include "tests/support/RunTask.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <thread>

using namespace trelvo;
using namespace std::chrono_literals;
using quorvane::platform::FakeTime;
using quorvane::platform::InMemoryDefaults;
using quorvane::platform::TimePoint;
using quorvane::test::FakeHttpServer;
using quorvane::test::FakeReply;
using quorvane::test::RecordedRequest;
using quorvane::test::waitUntil;

namespace {

/// Notes the virtual time at which each request leaves, so retry timelines can be checked exactly.
class RecordingNetwork final : public quorvane::test::RecordingHttpTransport
{
public:
    // time is held by reference, so the FakeTime must outlive this transport.
    explicit RecordingNetwork(const FakeTime &time)
    {
        // Runs on each send, recording the virtual time at that moment rather than when the reply
        // arrives.
        onSend = [this, &time](const quorvane::platform::HttpRequest &) { sentAt.push_back(time.now()); };
    }
    std::vector<TimePoint> sentAt;
};

} // namespace

class ErrorFirehoseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Default answer 202 for every post; tests that need failures replace it through
        // replyWith.
        m_server.reply(QStringLiteral("POST"), QStringLiteral("/api/error-events"), FakeReply::json(202, "{}"));
        // The fake time is passed as both of the first two arguments. The jitter source asserts
        // its range of -10 to 10 before returning m_jitter, so back-off delays come out exact.
        m_client = std::make_unique<ErrorFirehoseClient>(m_time, m_time, m_consent, [this](double low, double high) {
            EXPECT_EQ(low, -10.0);
            EXPECT_EQ(high, 10.0);
            return m_jitter;
        });
        // Gives the client its app and platform strings, the install id that seeds the daily
        // token, the server address and the recording transport.
        m_client->configure(QStringLiteral("quorvane"), QStringLiteral("mac"), QStringLiteral("1.2.3"),
            QStringLiteral("6.1.0"), QStringLiteral("install-1"), m_server.baseUrl(), &m_network);
    }
    // Destroys the client first, while the clock, server and transport it uses still exist.
    void TearDown() override { m_client.reset(); }

    void warn(const QString &message, const QString &category = QStringLiteral("sync"))
    {
        m_client->observe(QStringLiteral("warn"), category, message);
    }
    // Fills the buffer with 50 distinct problems, which moves them into one pending batch.
    void fillOneBatch(int tag)
    {
        // Fifty distinct messages give fifty entries, since numbers this short stay in the
        // template.
        for (int i = 0; i < 50; ++i)
            warn(QStringLiteral("problem %1 of batch %2").arg(i).arg(tag));
    }
    void replyWith(int status)
    {
        m_server.reply(QStringLiteral("POST"), QStringLiteral("/api/error-events"), FakeReply::json(status, "{}"));
    }
    [[nodiscard]] QList<RecordedRequest> posts() const
    {
        return m_server.requestsTo(QStringLiteral("/api/error-events"));
    }
    // Decodes the body of the i-th recorded post as a JSON object.
    [[nodiscard]] QJsonObject postBody(int i) const { return QJsonDocument::fromJson(posts().at(i).body).object(); }
    [[nodiscard]] static QStringList eventIds(const QJsonObject &body)
    {
        QStringList ids;
        for (const auto &event : body.value(QStringLiteral("events")).toArray())
            ids.append(event.toObject().value(QStringLiteral("client_event_id")).toString());
        return ids;
    }
    // Waits until the delivery in flight has been answered and has either scheduled its retry
    // (a timer besides the flush loop's) or finished.
    bool waitForDeliveryToSettle(qsizetype expectedPosts, bool retrying)
    {
        return waitUntil(
            [&] { return posts().size() == expectedPosts && (retrying ? m_time.pendingCount() == 2 : true); });
    }
    [[nodiscard]] TimePoint start() const { return m_start; }

    FakeTime m_time;
    // Declared after m_time, so it takes the clock's starting instant. Member order likewise gives
    // m_consent its defaults and m_network its clock before use.
    const TimePoint m_start = m_time.now();
    InMemoryDefaults m_defaults;
    ErrorTelemetryConsent m_consent { m_defaults };
    FakeHttpServer m_server;
    RecordingNetwork m_network { m_time };
    // Seconds added to each retry delay by the jitter source above.
    double m_jitter = 0;
    // Declared last, so it is destroyed before everything it refers to.
    std::unique_ptr<ErrorFirehoseClient> m_client;
};

TEST_F(ErrorFirehoseTest, FacadeMapsLevelsMessagesAndCategories)
{
    struct Case {
        QMap<QString, QString> fields;
        QString message;
        QString category;
    } cases[] = {
        { {}, QStringLiteral("push failed"), QStringLiteral("auth") },
        { { { "category", "sync" } }, QStringLiteral("push failed: category=sync"), QStringLiteral("sync") },
        { { { "zeta", "1" }, { "class", "net" }, { "category", "sync" } },
            QStringLiteral("push failed: category=sync class=net zeta=1"), QStringLiteral("net") },
    };
    // facadeMessage appends the fields after a colon as key=value pairs in QMap's sorted key
    // order. facadeCategory prefers class over category and falls back to auth when neither is
    // set.
    for (const auto &c : cases) {
        EXPECT_EQ(ErrorFirehoseClient::facadeMessage(QStringLiteral("push failed"), c.fields), c.message);
        EXPECT_EQ(ErrorFirehoseClient::facadeCategory(c.fields), c.category);
    }

    const QMap<QString, QString> fields { { "category", "sync" } };
    // Debug and info lines are not recorded at all.
    m_client->observeFromFacade(TrelvoLogLevel::debug, QStringLiteral("push failed"), fields);
    m_client->observeFromFacade(TrelvoLogLevel::info, QStringLiteral("push failed"), fields);
    EXPECT_TRUE(m_client->bufferedEntries().empty());

    // warning maps to severity warn and error to error; the last argument becomes the spec id.
    m_client->observeFromFacade(TrelvoLogLevel::warning, QStringLiteral("push failed"), fields);
    m_client->observeFromFacade(TrelvoLogLevel::error, QStringLiteral("push failed"), fields, QStringLiteral("s-1"));
    const auto entries = m_client->bufferedEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].severity, QStringLiteral("warn"));
    EXPECT_EQ(entries[0].messageTemplate, QStringLiteral("push failed: category=sync"));
    EXPECT_EQ(entries[0].category, QStringLiteral("sync"));
    EXPECT_EQ(entries[1].severity, QStringLiteral("error"));
    EXPECT_EQ(entries[1].specId, std::optional<QString>(QStringLiteral("s-1")));
}

TEST_F(ErrorFirehoseTest, RepeatsCoalesceIntoOneCountedEntry)
{
    // 15000 and 20000 both normalize to <n>, so these two share one template and one entry.
    warn(QStringLiteral("Upload failed after 15000 ms"));
    m_time.advance(5s);
    warn(QStringLiteral("Upload failed after 20000 ms")); // same template
    warn(QStringLiteral("Upload failed after 20000 ms"), QStringLiteral("auth"));
    // The qualified type is cut to URLError, the short message gets it appended, and only the
    // first three of four frames are kept. The digest is taken over the frames with arguments
    // stripped, so a(1) hashes as a.
    m_client->observe(QStringLiteral("error"), QStringLiteral("sync"), QStringLiteral("Bad"),
        QStringLiteral("Foundation.URLError"), {}, QStringList { "a(1)", "b", "c", "d" });

    const auto entries = m_client->bufferedEntries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].count, 2);
    EXPECT_EQ(entries[0].firstSeen, start());
    EXPECT_EQ(entries[0].lastSeen, start() + 5s);
    EXPECT_EQ(entries[0].fingerprint,
        ErrorEventFormat::fingerprint(QStringLiteral("quorvane"), QStringLiteral("mac"), QStringLiteral("warn"),
            QStringLiteral("sync"), QStringLiteral("upload failed after <n> ms"), {}));
    EXPECT_NE(entries[1].fingerprint, entries[0].fingerprint); // category "auth"
    EXPECT_EQ(entries[2].messageTemplate, QStringLiteral("bad URLError"));
    EXPECT_EQ(entries[2].exceptionType, std::optional<QString>(QStringLiteral("URLError")));
    EXPECT_EQ(entries[2].topFrames, std::optional<QStringList>(QStringList { "a(1)", "b", "c" }));
    EXPECT_EQ(entries[2].frameDigest, std::optional<QString>(ErrorEventFormat::computeFrameDigest({ "a", "b", "c" })));
}

TEST_F(ErrorFirehoseTest, LongTemplateIsCutButFingerprintedWhole)
{
    // 300 characters with nothing to collapse, longer than the 256 kept in the entry.
    const QString message = QString(QLatin1Char('x')).repeated(300);
    warn(message);
    const auto entries = m_client->bufferedEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].messageTemplate, message.left(256));
    // The fingerprint is taken over the whole template, not the cut one.
    EXPECT_EQ(entries[0].fingerprint,
        ErrorEventFormat::fingerprint(QStringLiteral("quorvane"), QStringLiteral("mac"), QStringLiteral("warn"),
            QStringLiteral("sync"), message, {}));
}

TEST_F(ErrorFirehoseTest, BreakerSilencesAFlood)
{
    // Observations 9 ms apart: the 101st arrives at 900 ms.
    for (int i = 0; i < 1000; ++i) {
        warn(QStringLiteral("disk full"));
        if (i == 100) {
            // The 101st silences the fingerprint and moves its entry out at once.
            EXPECT_TRUE(m_client->bufferedEntries().empty());
            ASSERT_EQ(m_client->pendingBatches().size(), 1u);
        }
        m_time.advance(9ms);
    }
    const auto pending = m_client->pendingBatches();
    ASSERT_EQ(pending.size(), 1u);
    ASSERT_EQ(pending[0].size(), 1u);
    // Only the first hundred are counted; the 101st and the 899 after it fall in the silence and
    // are dropped.
    EXPECT_EQ(pending[0][0].count, 100);
    EXPECT_TRUE(m_client->bufferedEntries().empty());

    // Silence lasts 300 s from the 101st observation; then a fresh window starts.
    m_time.set(start() + 100 * 9ms + 300s - 1ms);
    warn(QStringLiteral("disk full"));
    EXPECT_TRUE(m_client->bufferedEntries().empty());
    m_time.advance(1ms);
    warn(QStringLiteral("disk full"));
    ASSERT_EQ(m_client->bufferedEntries().size(), 1u);
    // Counting restarts at one.
    EXPECT_EQ(m_client->bufferedEntries()[0].count, 1);
}

TEST_F(ErrorFirehoseTest, SteadyTrickleIsNeverSilenced)
{
    // One warning every 11 s never sees two in one breaker window, so every one is counted:
    // each coalescing window (drained by the first observation more than 60 s in) holds six.
    for (int i = 0; i < 200; ++i) {
        warn(QStringLiteral("disk full"));
        m_time.advance(11s);
    }
    const auto pending = m_client->pendingBatches();
    // Windows of six, at 0 to 55 s, 66 to 121 s and so on, fill far more batches than the queue
    // holds, so only maxPendingBatches remain.
    ASSERT_EQ(pending.size(), ErrorFirehoseClient::maxPendingBatches);
    for (const auto &batch : pending) {
        ASSERT_EQ(batch.size(), 1u);
        EXPECT_EQ(batch[0].count, 6);
    }
    // The observations after the last drain are still buffered.
    ASSERT_EQ(m_client->bufferedEntries().size(), 1u);
}

TEST_F(ErrorFirehoseTest, FiftiethDistinctProblemDrainsAndQueueKeepsTheNewestTen)
{
    // Forty-nine distinct problems stay buffered.
    for (int i = 0; i < 49; ++i)
        warn(QStringLiteral("problem %1 of batch 0").arg(i));
    EXPECT_TRUE(m_client->pendingBatches().empty());
    warn(QStringLiteral("problem 49 of batch 0"));
    EXPECT_TRUE(m_client->bufferedEntries().empty());
    ASSERT_EQ(m_client->pendingBatches().size(), 1u);
    EXPECT_EQ(m_client->pendingBatches()[0].size(), 50u);

    // Ten more full batches make eleven; the oldest, batch 0, is dropped, so the newest ten remain
    // in order.
    for (int tag = 1; tag <= 10; ++tag)
        fillOneBatch(tag);
    const auto pending = m_client->pendingBatches();
    ASSERT_EQ(pending.size(), 10u);
    EXPECT_EQ(pending.front().front().messageTemplate, QStringLiteral("problem 0 of batch 1"));
    EXPECT_EQ(pending.back().front().messageTemplate, QStringLiteral("problem 0 of batch 10"));
}

TEST_F(ErrorFirehoseTest, CoalescingWindowDrainsOnTheNextObservation)
{
    warn(QStringLiteral("first problem"));
    // 61 s is past the 60 s coalescing window, so the next observation first drains the old entry,
    // then buffers its own.
    m_time.advance(61s);
    warn(QStringLiteral("second problem"));
    const auto pending = m_client->pendingBatches();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0][0].messageTemplate, QStringLiteral("first problem"));
    ASSERT_EQ(m_client->bufferedEntries().size(), 1u);
}

TEST_F(ErrorFirehoseTest, FlushPostsOnceAMinute)
{
    warn(QStringLiteral("push failed"));
    warn(QStringLiteral("push failed"));
    warn(QStringLiteral("pull failed"), QStringLiteral("history"));
    // The first tick comes 60 s after start.
    m_client->start();
    m_client->start(); // once only

    m_time.advance(59s);
    EXPECT_TRUE(m_network.sentAt.empty());
    m_time.advance(1s);
    ASSERT_TRUE(waitForDeliveryToSettle(1, false));
    // A 202 answer clears the queue.
    ASSERT_TRUE(waitUntil([&] { return m_client->pendingBatches().empty(); }));

    const RecordedRequest request = posts().at(0);
    EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
    // Posts carry no credentials.
    EXPECT_FALSE(request.hasHeader("Authorization"));
    const QJsonObject body = postBody(0);
    EXPECT_EQ(body.value(QStringLiteral("app_slug")).toString(), QStringLiteral("quorvane"));
    EXPECT_EQ(body.value(QStringLiteral("app_version")).toString(), QStringLiteral("1.2.3"));
    EXPECT_EQ(body.value(QStringLiteral("os_version")).toString(), QStringLiteral("6.1.0"));
    EXPECT_EQ(body.value(QStringLiteral("daily_token")).toString(),
        ErrorEventFormat::computeDailyToken(QStringLiteral("install-1"), start()));
    // The batch id is 36 characters with no upper-case letters.
    const QString batchId = body.value(QStringLiteral("batch_id")).toString();
    EXPECT_EQ(batchId, batchId.toLower());
    EXPECT_EQ(batchId.size(), 36);
    const QJsonArray events = body.value(QStringLiteral("events")).toArray();
    ASSERT_EQ(events.size(), 2);
    // Two entries: the two push failed observations coalesced with count 2, and pull failed in its
    // own category.
    EXPECT_EQ(events.at(0).toObject().value(QStringLiteral("count")).toInt(), 2);

    // Nothing new: the next tick sends nothing.
    m_time.advance(60s);
    EXPECT_EQ(m_network.sentAt.size(), 1u);
}

TEST_F(ErrorFirehoseTest, FailedDeliveryRetriesThreeTimesWithTheSameIdsThenWaitsForTheNextTick)
{
    // Every post fails with 500; jitter 5 makes the retry delays 35, 65 and 125 s.
    replyWith(500);
    m_jitter = 5;
    warn(QStringLiteral("push failed"));
    m_client->start();

    m_time.advance(60s);
    ASSERT_TRUE(waitForDeliveryToSettle(1, true));
    // Each step ends exactly at the retry, so the reply is handled at the time it was sent.
    m_time.advance(35s); // retry after 30 + 5 s
    ASSERT_TRUE(waitForDeliveryToSettle(2, true));
    m_time.advance(65s); // after 60 + 5 s
    ASSERT_TRUE(waitForDeliveryToSettle(3, true));
    m_time.advance(125s); // after 120 + 5 s
    ASSERT_TRUE(waitForDeliveryToSettle(4, false));
    ASSERT_TRUE(waitUntil([&] { return m_client->pendingBatches().size() == 1; }));

    // Sends at 60 s, then 60+35=95, 95+65=160 and 160+125=285 s.
    const std::vector<TimePoint> expected { start() + 60s, start() + 95s, start() + 160s, start() + 285s };
    EXPECT_EQ(m_network.sentAt, expected);
    for (int i = 1; i < 4; ++i) {
        // Retries resend the same batch id and event ids.
        EXPECT_EQ(postBody(i).value(QStringLiteral("batch_id")), postBody(0).value(QStringLiteral("batch_id")));
        EXPECT_EQ(eventIds(postBody(i)), eventIds(postBody(0)));
    }

    // Back at the front of the queue: the tick at 300 s delivers it again, as a new delivery.
    replyWith(200);
    // 285 + 15 = 300 s, the fifth flush tick.
    m_time.advance(15s);
    ASSERT_TRUE(waitForDeliveryToSettle(5, false));
    ASSERT_TRUE(waitUntil([&] { return m_client->pendingBatches().empty(); }));
    EXPECT_EQ(m_network.sentAt.back(), start() + 300s);
    // A fresh delivery mints a new batch id and new event ids.
    EXPECT_NE(postBody(4).value(QStringLiteral("batch_id")), postBody(0).value(QStringLiteral("batch_id")));
    EXPECT_NE(eventIds(postBody(4)), eventIds(postBody(0)));
}

TEST_F(ErrorFirehoseTest, RejectedOrOversizedBatchesAreDroppedWithoutRetry)
{
    // 400 and 413 are final answers: the batch is dropped and only the flush loop's timer stays
    // scheduled.
    for (int status : { 400, 413 }) {
        m_server.clearRequests();
        replyWith(status);
        warn(QStringLiteral("push failed"));
        m_client->start();
        m_time.advance(60s);
        ASSERT_TRUE(waitForDeliveryToSettle(1, false));
        ASSERT_TRUE(waitUntil([&] { return m_time.pendingCount() == 1; })) << status;
        m_time.advance(300s);
        EXPECT_EQ(posts().size(), 1) << status;
        EXPECT_TRUE(m_client->pendingBatches().empty()) << status;
    }

    // Over 256 KiB: never sent.
    m_server.clearRequests();
    const BreadcrumbEntry bigCrumb { QStringLiteral("t"), QStringLiteral("info"), QStringLiteral("sync"),
        QString(1000, QLatin1Char('m')) };
    const std::vector<BreadcrumbEntry> crumbs(10, bigCrumb);
    // Thirty entries, each with ten 1 000-character breadcrumbs, make at least 300 000 characters.
    // That is over 256 KiB (262 144 bytes), so the tick drains them into a batch that is dropped
    // without a post.
    for (int i = 0; i < 30; ++i)
        m_client->observe(
            QStringLiteral("warn"), QStringLiteral("sync"), QStringLiteral("problem %1").arg(i), {}, {}, {}, crumbs);
    const std::size_t sentBefore = m_network.sentAt.size();
    m_time.advance(60s);
    EXPECT_EQ(m_network.sentAt.size(), sentBefore);
    EXPECT_TRUE(m_client->pendingBatches().empty());
}

TEST_F(ErrorFirehoseTest, NothingIsRecordedWithoutConsent)
{
    // With consent off, observe records nothing, so turning it back on leaves nothing to send.
    m_consent.setEnabled(false);
    warn(QStringLiteral("push failed"));
    EXPECT_TRUE(m_client->bufferedEntries().empty());

    m_consent.setEnabled(true);
    m_client->start();
    m_time.advance(60s);
    EXPECT_TRUE(m_network.sentAt.empty());
}

// Whether the user switches reports off or the region probe finds the EU without an explicit
// choice, nothing recorded before may leave the process: not the buffer, not the queue, not a retry.
TEST_F(ErrorFirehoseTest, OptOutDropsBufferedQueuedAndRetryingReports)
{
    // Two ways to opt out: the explicit switch, or a stored EU region with no explicit choice;
    // both stored values are removed at the top of each pass.
    const std::function<void()> optOuts[] = {
        [this] { m_consent.setEnabled(false); },
        [this] { m_defaults.setValue(ErrorTelemetryConsent::Keys::resolvedIsEU, true); },
    };
    for (const auto &optOut : optOuts) {
        m_defaults.remove(ErrorTelemetryConsent::Keys::enabled);
        m_defaults.remove(ErrorTelemetryConsent::Keys::resolvedIsEU);
        // A fresh client per pass, so no buffer, queue or timer carries over from the previous
        // opt-out.
        m_client = std::make_unique<ErrorFirehoseClient>(m_time, m_time, m_consent, [](double, double) { return 0.0; });
        m_client->configure(QStringLiteral("quorvane"), {}, QStringLiteral("1.2.3"), {}, QStringLiteral("install-1"),
            m_server.baseUrl(), &m_network);
        m_server.clearRequests();
        m_network.sentAt.clear();
        replyWith(500);

        fillOneBatch(1);
        fillOneBatch(2);
        m_client->start();
        m_time.advance(60s); // the first batch goes out and fails; the second waits
        ASSERT_TRUE(waitForDeliveryToSettle(1, true));
        // The new problem is buffered while batch 1 awaits its retry and batch 2 waits in the
        // queue.
        warn(QStringLiteral("late problem"));
        ASSERT_EQ(m_client->pendingBatches().size(), 1u);
        ASSERT_EQ(m_client->bufferedEntries().size(), 1u);

        // Opting out empties the buffer and the queue and cancels the pending retry, so the one
        // failed post stays the only send.
        optOut();
        EXPECT_TRUE(m_client->pendingBatches().empty());
        EXPECT_TRUE(m_client->bufferedEntries().empty());
        m_time.advance(600s);
        EXPECT_EQ(m_network.sentAt.size(), 1u);

        // Opting in again sends nothing from before.
        m_consent.setEnabled(true);
        m_time.advance(120s);
        EXPECT_EQ(m_network.sentAt.size(), 1u);
        // Destroyed before the next pass clears the stored consent values.
        m_client.reset();
    }
}

// The user opts out while the last attempt of a failing delivery is on its way: when that attempt
// fails, the batch must not go back into the queue for a later tick.
TEST_F(ErrorFirehoseTest, OptOutDuringTheLastAttemptKeepsTheFailedBatchOutOfTheQueue)
{
    // Jitter is zero, so the attempts leave at 60, 90, 150 and 270 s.
    replyWith(500);
    warn(QStringLiteral("push failed"));
    m_client->start();
    m_time.advance(60s);
    ASSERT_TRUE(waitForDeliveryToSettle(1, true));
    m_time.advance(30s);
    ASSERT_TRUE(waitForDeliveryToSettle(2, true));
    m_time.advance(60s);
    ASSERT_TRUE(waitForDeliveryToSettle(3, true));

    // Replies answered so far, used to tell when the last attempt's reply has arrived.
    const int answeredBefore = m_network.finished();
    m_time.advance(120s); // the last attempt leaves
    ASSERT_EQ(m_network.sentAt.size(), 4u);
    // The opt-out lands while the fourth attempt is on its way.
    m_consent.setEnabled(false);
    ASSERT_TRUE(waitUntil([&] { return m_network.finished() == answeredBefore + 1; }));
    EXPECT_TRUE(m_client->pendingBatches().empty());
    m_consent.setEnabled(true);
    m_time.advance(600s);
    // Nothing more is sent, so the failed batch did not reenter the queue.
    EXPECT_EQ(m_network.sentAt.size(), 4u);
}

TEST_F(ErrorFirehoseTest, DailyTokenFollowsTheUtcDate)
{
    // Virtual time starts at 22:13:20 UTC.
    warn(QStringLiteral("push failed"));
    m_client->start();
    m_time.advance(60s);
    ASSERT_TRUE(waitForDeliveryToSettle(1, false));
    ASSERT_TRUE(waitUntil([&] { return m_client->pendingBatches().empty(); }));

    // 22:13:20 plus 2 h and two 60 s ticks puts the second post at 00:15:20 UTC, so its token is
    // the next day's.
    m_time.advance(2h);
    warn(QStringLiteral("push failed"));
    m_time.advance(60s);
    ASSERT_TRUE(waitForDeliveryToSettle(2, false));

    const QString before = postBody(0).value(QStringLiteral("daily_token")).toString();
    const QString after = postBody(1).value(QStringLiteral("daily_token")).toString();
    EXPECT_EQ(before, ErrorEventFormat::computeDailyToken(QStringLiteral("install-1"), start()));
    EXPECT_EQ(after, ErrorEventFormat::computeDailyToken(QStringLiteral("install-1"), m_time.now()));
    EXPECT_NE(before, after);
}

TEST_F(ErrorFirehoseTest, BreakerStatesStayBoundedWithoutReleasingASilencedProblem)
{
    // The 101st observation silences this problem.
    for (int i = 0; i <= 100; ++i)
        warn(QStringLiteral("disk full"));
    for (int i = 0; i < 1500; ++i) // numbers of 4 digits would share one template
        warn(QStringLiteral("problem %1 %2").arg(i / 100).arg(i % 100));
    // Distinct problems fill the breaker table to its cap.
    EXPECT_EQ(m_client->breakerStateCount(), ErrorFirehoseClient::maxBreakerStates);

    const auto countDiskFull = [&] {
        int n = 0;
        for (const auto &e : m_client->bufferedEntries())
            n += e.messageTemplate == QStringLiteral("disk full") ? e.count : 0;
        return n;
    };
    // Even with the table full, the silenced problem keeps its state and stays dropped.
    warn(QStringLiteral("disk full"));
    EXPECT_EQ(countDiskFull(), 0);

    // Idle states are forgotten once their window has passed; the silenced one is kept.
    m_time.advance(11s);
    warn(QStringLiteral("one more problem"));
    // Only the silenced problem and the new one remain, so 11 s is past the window of the idle
    // states.
    EXPECT_EQ(m_client->breakerStateCount(), 2);
    warn(QStringLiteral("disk full"));
    EXPECT_EQ(countDiskFull(), 0);
}

TEST_F(ErrorFirehoseTest, ObservationsFromManyThreadsAreAllCounted)
{
    constexpr int threads = 4;
    constexpr int perThread = 90; // below the breaker's threshold for each problem
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // Four problems stay far below the fifty that drain the buffer, and the clock never moves.
        // Every entry therefore stays buffered, and the counts come out whole only if concurrent
        // observations are serialized.
        workers.emplace_back([this, t] {
            for (int i = 0; i < perThread; ++i)
                warn(QStringLiteral("problem of thread %1").arg(t));
        });
    }
    for (auto &worker : workers)
        worker.join();

    const auto entries = m_client->bufferedEntries();
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(threads));
    for (const auto &entry : entries)
        EXPECT_EQ(entry.count, perThread);
}

TEST_F(ErrorFirehoseTest, DestroyingTheClientEndsItsDeliveries)
{
    // Waiting for a retry.
    replyWith(500);
    warn(QStringLiteral("push failed"));
    m_client->start();
    m_time.advance(60s);
    ASSERT_TRUE(waitForDeliveryToSettle(1, true));
    // Destruction cancels the retry timer and the flush loop's timer at once.
    m_client.reset();
    EXPECT_EQ(m_time.pendingCount(), 0u);
    QCoreApplication::processEvents(); // the delivery asleep wakes, sees the client gone and ends
    m_time.advance(600s);
    EXPECT_EQ(m_network.sentAt.size(), 1u);

    // Waiting for a reply.
    FakeReply slow = FakeReply::json(500, "{}");
    slow.delay = 200ms;
    m_server.reply(QStringLiteral("POST"), QStringLiteral("/api/error-events"), slow);
    // Built without a jitter source, so the default one is used.
    m_client = std::make_unique<ErrorFirehoseClient>(m_time, m_time, m_consent);
    m_client->configure(QStringLiteral("quorvane"), {}, QStringLiteral("1.2.3"), {}, QStringLiteral("install-1"),
        m_server.baseUrl(), &m_network);
    warn(QStringLiteral("push failed"));
    m_client->start();
    m_time.advance(60s);
    // This client's first post is the second send overall; its reply is held back 200 ms.
    ASSERT_EQ(m_network.sentAt.size(), 2u);
    m_client.reset(); // aborts the request
    m_time.advance(600s);
    // No retry follows the aborted request.
    EXPECT_EQ(m_network.sentAt.size(), 2u);
}
