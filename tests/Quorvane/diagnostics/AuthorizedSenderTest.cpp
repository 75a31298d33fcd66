// The rule every cloud client shares for requests carrying the session: renewal before sending,
// one recovery and one resend after a 401, and the client's own header order kept throughout.
#include "Quorvane/diagnostics/AuthorizedSender.h"
#include "tests/support/FakeHttpTransport.h"
#include "tests/support/RunTask.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// Token "A" and its renewal "B" are sessions of one account; "C" is another account's session.
QString accountOfToken(const QString &token)
{
    return token == QLatin1String("C") ? QStringLiteral("acct-2") : QStringLiteral("acct-1");
}

AuthorizationHeaders sessionOf(const QString &token)
{
    return {
        { QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token },
        { QStringLiteral("X-Trelvo-Account-Id"), accountOfToken(token) },
        // Not on the requests below: a renewal never adds a header the client did not send.
        { QStringLiteral("X-Trelvo-App"), QStringLiteral("quorvane") },
    };
}

platform::HttpRequest requestWith(const QString &token)
{
    platform::HttpRequest request;
    request.method = "POST";
    request.url = QUrl(QStringLiteral("http://127.0.0.1:9/api/thing"));
    request.body = "payload";
    request.headers = { { "Content-Type", "application/json" }, { "Authorization", "Bearer " + token.toUtf8() },
        { "X-Trelvo-Account-Id", accountOfToken(token).toUtf8() }, { "X-Device-Id", "DEVICE-1" } };
    return request;
}

QByteArray bearerOf(const platform::HttpRequest &request)
{
    return request.header("Authorization");
}

} // namespace

TEST(AuthorizedSender, RenewsBeforeSendingAndRecoversOnceAfterARefusal)
{
    enum class Recovery { newSession, signedOut, keptAsIs, otherAccount };
    const struct {
        const char *name;
        bool withSession; // the request carries "Authorization"
        bool expiring; // the refresh ahead of expiry renews A to `renewedTo`
        Recovery recovery; // what the account's recovery does
        QSet<QString> accepted; // tokens the service takes
        bool rotatedWhileOut; // another request's recovery replaced A by `renewedTo` while this one was out
        bool signedOutWhileOut;
        QList<QByteArray> sent; // bearers on the wire, in order
        int recoveries;
        int status;
        bool sessionEnded;
        const char *renewedTo = "B";
        const char *inUseAtStart = "A"; // the session in use when the send starts
    } cases[] = {
        { "accepted", true, false, Recovery::newSession, { "A" }, false, false, { "Bearer A" }, 0, 200, false },
        { "expiring: renewed before sending", true, true, Recovery::newSession, { "B" }, false, false, { "Bearer B" },
            0, 200, false },
        { "refused, recovered: one resend", true, false, Recovery::newSession, { "B" }, false, false,
            { "Bearer A", "Bearer B" }, 1, 200, false },
        { "refused, recovery signs out", true, false, Recovery::signedOut, { "B" }, false, false, { "Bearer A" }, 1,
            401, true },
        { "refused, identity service unreachable: the refusal stands", true, false, Recovery::keptAsIs, { "B" }, false,
            false, { "Bearer A" }, 1, 401, false },
        { "refused again after the resend: no second recovery", true, false, Recovery::newSession, {}, false, false,
            { "Bearer A", "Bearer B" }, 1, 401, false },
        { "refused after another request renewed: resent without a recovery", true, false, Recovery::newSession,
            { "B" }, true, false, { "Bearer A", "Bearer B" }, 0, 200, false },
        { "refused after a sign-out: ended without a recovery", true, false, Recovery::newSession, {}, false, true,
            { "Bearer A" }, 0, 401, true },
        { "no session header: sent once as it is", false, true, Recovery::newSession, { "B" }, false, false, { "" }, 0,
            401, false },
        // Another account's session never carries the request.
        { "refused, the recovery ends with another account signed in: one send, ended", true, false,
            Recovery::otherAccount, { "C" }, false, false, { "Bearer A" }, 1, 401, true },
        { "refused after another account signed in: ended without a recovery", true, false, Recovery::newSession,
            { "C" }, true, false, { "Bearer A" }, 0, 401, true, "C" },
        { "expiring, and another account in use after the refresh: nothing sent, ended", true, true,
            Recovery::newSession, { "C" }, false, false, {}, 0, 401, true, "C" },
        // The request was stamped before another account signed in: it belongs to its own account.
        { "stamped for an account no longer in use when the send starts: sent as stamped, ended", true, false,
            Recovery::newSession, { "C" }, false, false, { "Bearer A" }, 0, 401, true, "B", "C" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AuthorizationHeaders current = sessionOf(QString::fromLatin1(c.inUseAtStart));
        int refreshes = 0;
        int recoveries = 0;
        SessionRenewal renewal;
        renewal.refreshIfExpiring = [&]() -> QCoro::Task<bool> {
            ++refreshes;
            if (!c.expiring)
                co_return false;
            current = sessionOf(QString::fromLatin1(c.renewedTo));
            co_return true;
        };
        renewal.recoverRejected = [&]() -> QCoro::Task<bool> {
            ++recoveries;
            switch (c.recovery) {
            case Recovery::newSession:
                current = sessionOf(QStringLiteral("B"));
                co_return true;
            case Recovery::signedOut:
                current.clear();
                co_return false;
            case Recovery::keptAsIs:
                co_return true;
            case Recovery::otherAccount:
                current = sessionOf(QStringLiteral("C"));
                co_return true;
            }
            co_return true;
        };
        FakeHttpTransport transport;
        transport.setHandler([&](const platform::HttpRequest &request) {
            if (c.rotatedWhileOut)
                current = sessionOf(QString::fromLatin1(c.renewedTo));
            if (c.signedOutWhileOut)
                current.clear();
            const QString token = QString::fromUtf8(bearerOf(request)).remove(QStringLiteral("Bearer "));
            return FakeHttpTransport::reply(c.accepted.contains(token) ? 200 : 401, "{}", request.url);
        });

        platform::HttpRequest request = requestWith(QStringLiteral("A"));
        if (!c.withSession)
            request.headers.removeAt(1);
        const AuthorizedSender::Reply reply = runTask(AuthorizedSender::send(
            &transport, request, [&]() { return current; }, renewal));

        QList<QByteArray> sent;
        for (const auto &each : transport.requests())
            sent.append(bearerOf(each));
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(recoveries, c.recoveries);
        EXPECT_EQ(refreshes, c.withSession ? 1 : 0);
        EXPECT_EQ(reply.reply.response.statusCode, c.status);
        EXPECT_EQ(reply.sessionEnded, c.sessionEnded);
        // Every send is the client's own request: same headers in the same order, same body;
        // only the session's values differ.
        for (const auto &each : transport.requests()) {
            EXPECT_EQ(each.headerNames(), request.headerNames());
            EXPECT_EQ(each.body, request.body);
            EXPECT_EQ(each.header("X-Device-Id"), QByteArray("DEVICE-1"));
            if (c.withSession) {
                EXPECT_EQ(each.header("X-Trelvo-Account-Id"), "acct-1");
                EXPECT_EQ(accountOfToken(QString::fromUtf8(bearerOf(each).mid(7))), QStringLiteral("acct-1"));
            }
        }
    }
}
