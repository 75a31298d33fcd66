// The manager's renewal of a session used by requests outside the library: the refresh ahead of
// expiry and the shared recovery after a refusal.
#include "tests/TrelvoAccount/signin/ManagerHarness.h"

#include <gtest/gtest.h>

using namespace trelvo;
using namespace trelvo::test;
using quorvane::test::runTask;
using quorvane::test::waitUntil;
using Reply = quorvane::test::FakeIdentityService::Reply;
using namespace std::chrono_literals;

namespace {

// The fake service's refresh endpoint; the tests count requests to it to tell whether a renewal
// went out.
const QString refreshPath = QStringLiteral("/api/app-sessions/refresh");

} // namespace

// Each case stores one session with the given remaining lifetime and checks whether
// refreshSessionIfExpiring renews it. The limit of 172800 seconds is exclusive: 172799 seconds
// left refreshes and 172800 does not. An expired session also refreshes, and a session without a
// refresh token sends nothing.
TEST(SessionRenewal, RefreshesOnlyWithinTwoDaysOfTheEnd)
{
    const struct {
        const char *name;
        std::chrono::seconds expiresIn;
        bool withRefreshToken;
        bool refreshed;
    } cases[] = {
        { "a second short of two days", 172800s - 1s, true, true },
        { "exactly two days", 172800s, true, false },
        { "thirty days", 24h * 30, true, false },
        { "already expired", -1h, true, true },
        { "no refresh token", 1h, false, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ManagerHarness h;
        h.store(h.session(QStringLiteral("tas_0"),
            c.withRefreshToken ? std::optional(QStringLiteral("rt_0")) : std::nullopt, c.expiresIn));
        auto &manager = h.make();
        EXPECT_EQ(runTask(manager.refreshSessionIfExpiring()), c.refreshed);
        EXPECT_EQ(h.service.requestsTo(refreshPath).size(), c.refreshed ? 1 : 0);
        // A refresh replaces the stored tas_0 with tas_1 from the fake service; otherwise the
        // stored session is left as it was.
        EXPECT_EQ(h.stored()->tas, c.refreshed ? QStringLiteral("tas_1") : QStringLiteral("tas_0"));
        // The state is the app's business: a refresh ahead of time publishes nothing.
        EXPECT_TRUE(h.published.isEmpty());
    }
}

TEST(SessionRenewal, ARefusedRefreshTokenIsNeverSentAgain)
{
    ManagerHarness h;
    h.store(h.session(QStringLiteral("tas_0"), QStringLiteral("rt_0"), 1h));
    // Every refresh is refused with invalid_grant, so the test can check that the refused refresh
    // token is remembered.
    h.service.setHandler(refreshPath, [](const auto &) {
        return Reply { 400, R"({"error":"invalid_grant"})", {}, 0 };
    });
    auto &manager = h.make();
    // The restore publishes the stored account, which is the first entry expected in published
    // below.
    ASSERT_TRUE(runTask(manager.restore(false)));

    // Refused ahead of time: the session is kept for as long as the service takes it.
    EXPECT_FALSE(runTask(manager.refreshSessionIfExpiring()));
    // The second call sends no request, which the count of one checked two lines below confirms.
    EXPECT_FALSE(runTask(manager.refreshSessionIfExpiring()));
    EXPECT_EQ(h.stored()->tas, QStringLiteral("tas_0"));
    EXPECT_EQ(h.service.requestsTo(refreshPath).size(), 1);

    // Once the service refuses the session itself, the recovery gives up without asking again.
    EXPECT_FALSE(runTask(manager.recoverRejectedSession()));
    EXPECT_EQ(h.service.requestsTo(refreshPath).size(), 1);
    EXPECT_FALSE(h.storedBytes());
    EXPECT_EQ(
        h.published, (QStringList { QStringLiteral("signedIn:stored@example.test"), QStringLiteral("signedOut") }));
}

TEST(SessionRenewal, RecoveriesAskedForTogetherShareOneRefreshAndOnePublication)
{
    const struct {
        const char *name;
        bool refused;
        bool kept;
        QStringList published;
    } cases[] = {
        { "renewed", false, true, { QStringLiteral("signedIn:user@example.test") } },
        { "refused", true, false, { QStringLiteral("signedOut") } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ManagerHarness h;
        h.store(h.session(QStringLiteral("tas_0"), QStringLiteral("rt_0"), 24h * 30));
        // The fake service now expects another refresh token, so rt_0 is refused.
        if (c.refused)
            h.service.currentRefreshToken = QStringLiteral("rt_elsewhere");
        // Holding the refresh keeps it unanswered, so all four recoveries start before any answer
        // can end one of them.
        h.service.hold(refreshPath);
        auto &manager = h.make();
        ASSERT_TRUE(runTask(manager.restore(false)));
        // Clearing here leaves only what the recoveries publish.
        h.published.clear();

        QList<std::shared_ptr<Running<bool>>> recoveries;
        for (int i = 0; i < 4; ++i)
            recoveries.append(start(manager.recoverRejectedSession()));
        // Exactly one held request shows that the four recoveries sent one refresh between them.
        ASSERT_TRUE(waitUntil([&] { return h.service.heldCount() == 1; }));
        h.service.release();
        ASSERT_TRUE(waitUntil(
            [&] { return std::all_of(recoveries.begin(), recoveries.end(), [](const auto &r) { return r->done; }); }));
        for (const auto &recovery : recoveries)
            EXPECT_EQ(recovery->value, c.kept);
        EXPECT_EQ(h.service.requestsTo(refreshPath).size(), 1);
        EXPECT_EQ(h.published, c.published);

        // A later refusal is a recovery of its own.
        if (c.kept) {
            // After the shared recovery has ended, a new one sends its own refresh instead of
            // reusing the earlier result.
            EXPECT_TRUE(runTask(manager.recoverRejectedSession()));
            EXPECT_EQ(h.service.requestsTo(refreshPath).size(), 2);
        }
    }
}
