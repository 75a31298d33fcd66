#include "Quorvane/dictation/TranscriptionAdapter.h"
#include "Quorvane/dictation/TranscriptionService.h"
#include "Quorvane/history/TranscriptHistory.h"
#include "Quorvane/shell/HistorySinkAdapter.h"
#include "platform/fake/FakeBundleInfo.h"
#include "platform/fake/FakeTime.h"
#include "platform/fake/InMemoryDefaults.h"
#include "platform/linux/CurlHttpTransport.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/RunTask.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace quorvane;
using quorvane::test::FakeHttpServer;
using quorvane::test::FakeReply;

TEST(TranscriptionAdapter, HandsBackTheTextOrTheErrorTheUserSees)
{
    FakeHttpServer server;
    platform::CurlHttpTransport network;
    platform::FakeBundleInfo bundle;
    TranscriptionService service(
        &network, server.baseUrl(), []() { return AuthorizationHeaders {}; }, []() { return QStringLiteral("DEVICE"); },
        bundle);
    TranscriptionAdapter adapter(service);

    server.reply(
        QStringLiteral("POST"), TranscriptionService::endpointPath, FakeReply::json(200, R"({"text":"hello there"})"));
    const auto ok = test::runTask(adapter.transcribe(QByteArray(64, '\0'), std::nullopt, false));
    ASSERT_TRUE(ok.hasValue());
    EXPECT_EQ(ok.value(), QStringLiteral("hello there"));

    server.reply(QStringLiteral("POST"), TranscriptionService::endpointPath,
        FakeReply::json(502, R"({"error":"upstream down"})"));
    const auto failed
        = test::runTask(adapter.transcribe(QByteArray(64, '\0'), QStringLiteral("Vocabulary: x."), false));
    ASSERT_FALSE(failed.hasValue());
    EXPECT_EQ(failed.error().typeName, QStringLiteral("TranscribeError"));
    EXPECT_FALSE(failed.error().description.isEmpty());
    EXPECT_TRUE(failed.error().debugDescription.startsWith(QStringLiteral("http(status: 502")))
        << failed.error().debugDescription.toStdString();
}

class HistorySinkAdapterTest : public quorvane::test::TempDirTest
{
};

TEST_F(HistorySinkAdapterTest, StoresTheOrchestratorsItemUnchangedAtTheFront)
{
    platform::InMemoryDefaults defaults;
    platform::FakeTime time;
    TranscriptHistory history(defaults, time, path());
    HistorySinkAdapter sink(history);

    DictationHistorySink::Item older { QUuid::createUuid(), QStringLiteral("first"),
        platform::TimePoint { std::chrono::seconds { 1714564800 } }, 2.5, std::nullopt, QStringLiteral("Desk"), false };
    DictationHistorySink::Item newer = older;
    newer.id = QUuid::createUuid();
    newer.text = QStringLiteral("second");
    newer.createdAt += std::chrono::seconds { 30 };
    sink.insertAtFront(older);
    sink.insertAtFront(newer);
    // The orchestrator writes once, after inserting.
    history.flush();
    EXPECT_FALSE(QFile::exists(history.fileURL()));
    sink.persist();
    history.flush();
    EXPECT_TRUE(QFile::exists(history.fileURL()));

    ASSERT_EQ(history.items().size(), 2);
    const auto &front = history.items().front();
    EXPECT_EQ(front.id, newer.id);
    EXPECT_EQ(front.text, QStringLiteral("second"));
    EXPECT_EQ(front.createdAt.toSecsSinceEpoch(), 1714564830);
    EXPECT_EQ(front.deviceLabel, QStringLiteral("Desk"));
    EXPECT_DOUBLE_EQ(history.items().back().durationSeconds, 2.5);
    EXPECT_EQ(sink.isSavingEnabled(), history.isSavingEnabled());
}
