/*
 * Checks how TrelvoAccountManager publishes its state, how handler subscriptions end and are
 * released, how deprecation notices are applied, how it behaves with and without a DPoP signer,
 * and that it refuses an app data token without a session. Each test builds a ManagerHarness,
 * drives the manager through runTask or waitUntil, and reads what the fakes recorded.
 */
#include "tests/TrelvoAccount/signin/ManagerHarness.h"

#include "TrelvoAccount/client/Base64Url.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

using namespace trelvo;
using namespace trelvo::test;
using quorvane::test::runTask;
using quorvane::test::waitUntil;
using State = TrelvoAccountManager::State;
using namespace std::chrono_literals;

TEST(ManagerState, HandlersHearEveryTransitionObserversOnlyChanges)
{
    ManagerHarness h;
    auto &manager = h.make();
    EXPECT_TRUE(std::holds_alternative<TrelvoAccountManager::SignedOut>(manager.state()));

    QList<QString> first;
    auto subscription = manager.onStateChange([&](const State &state) { first.append(describe(state)); });
    EXPECT_EQ(first, QList<QString> { QStringLiteral("signedOut") }); // at once, with the current state

    int signals = 0;
    QObject::connect(&manager, &TrelvoAccountManager::stateChanged, [&] { ++signals; });
    // signOut while already signed out still calls each handler with signedOut, but emits no
    // stateChanged signal, since the state does not change.
    runTask(manager.signOut()); // signed out already
    EXPECT_EQ(first.size(), 2);
    EXPECT_EQ(signals, 0);

    h.store(h.session(QStringLiteral("tas_0"), QStringLiteral("rt_0"), 24h));
    ASSERT_TRUE(runTask(manager.restore(false)));
    EXPECT_EQ(signals, 1);
    EXPECT_EQ(first.last(), QStringLiteral("signedIn:stored@example.test"));

    subscription.release();
    subscription.release(); // harmless
    runTask(manager.signOut());
    // The released handler is not called again: first still holds signedOut, signedOut and
    // signedIn, while the signal fires for the real change.
    EXPECT_EQ(first.size(), 3);
    EXPECT_EQ(signals, 2);
}

TEST(ManagerState, SubscriptionsEndWhenDroppedAndMayBeReleasedFromTheirOwnHandler)
{
    ManagerHarness h;
    auto &manager = h.make();
    int dropped = 0;
    {
        auto subscription = manager.onStateChange([&](const State &) { ++dropped; });
    }
    std::unique_ptr<TrelvoAccountManager::StateSubscription> self;
    int selfCalls = 0;
    // Calls are the immediate one and the one from the first signOut; the handler releases itself
    // on that second call, so the second signOut no longer reaches it.
    self = std::make_unique<TrelvoAccountManager::StateSubscription>(manager.onStateChange([&](const State &) {
        if (++selfCalls == 2)
            self->release(); // no deadlock
    }));
    int other = 0;
    auto otherSubscription = manager.onStateChange([&](const State &) { ++other; });

    runTask(manager.signOut());
    runTask(manager.signOut());
    EXPECT_EQ(dropped, 1); // only its first, immediate call
    EXPECT_EQ(selfCalls, 2);
    // other counts the immediate call and both signOuts, 3 in all.
    EXPECT_EQ(other, 3);

    h.subscription.reset();
    h.manager.reset();
    // The manager is destroyed before this subscription is released, and releasing it must still
    // be allowed.
    otherSubscription.release(); // after the manager is gone
}

TEST(ManagerState, AHandlerReleasedByAnEarlierOneOfTheSameTransitionIsNotCalled)
{
    ManagerHarness h;
    auto &manager = h.make();
    std::optional<TrelvoAccountManager::StateSubscription> first, second;
    int firstCalls = 0;
    int secondCalls = 0;
    // Whichever runs first releases the other (the order within a transition is not fixed).
    first.emplace(manager.onStateChange([&](const State &) {
        if (++firstCalls > 1 && second)
            second->release();
    }));
    second.emplace(manager.onStateChange([&](const State &) {
        if (++secondCalls > 1 && first)
            first->release();
    }));
    // Each handler releases the other only from its second call, after both immediate calls. The
    // signOut therefore reaches one handler, which releases the other before it runs: 2 + 1 = 3.
    runTask(manager.signOut());
    EXPECT_EQ(firstCalls + secondCalls, 3); // the immediate calls, then only one of the two
}

TEST(ManagerState, DeprecationNoticesAreAppliedOnTheMainLoopAndOnlyChangesNotify)
{
    ManagerHarness h;
    h.store(h.session(QStringLiteral("tas_0"), QStringLiteral("rt_0"), 24h * 30));
    // The header carries an endpoint entry and a client entry; the client entry gives the minimum
    // version, the current version and the reason.
    h.service.setExtraReplyHeaders({ { "Trelvo-Deprecation",
        "endpoint; replacement=/api/v2/app-data-token, client; min-version=1.2; current=1.9; reason=old" } });
    auto &manager = h.make();
    int noticeSignals = 0;
    int policySignals = 0;
    QObject::connect(&manager, &TrelvoAccountManager::lastDeprecationNoticeChanged, [&] { ++noticeSignals; });
    QObject::connect(&manager, &TrelvoAccountManager::libVersionPolicyChanged, [&] { ++policySignals; });

    (void)runTask(manager.getAppDataToken());
    // The notice and policy are applied on the main loop, so the test waits for the policy signal
    // rather than checking at once.
    ASSERT_TRUE(waitUntil([&] { return policySignals == 1; }));
    EXPECT_EQ(manager.lastDeprecationNotice(),
        TrelvoDeprecationNotice::client(QStringLiteral("1.2"), QStringLiteral("1.9"), QStringLiteral("old")));
    EXPECT_EQ(manager.libVersionPolicy(),
        (LibVersionPolicy {
            QStringLiteral("1.2"), QStringLiteral("1.9"), std::nullopt, QStringLiteral("old"), std::nullopt }));
    // Two notice signals, one per header entry, and the client entry is the notice left last.
    EXPECT_EQ(noticeSignals, 2);

    // The repeated client entry equals the current notice and policy, so neither signal fires
    // again; processEvents first lets any queued update run.
    h.service.setExtraReplyHeaders({ { "Trelvo-Deprecation", "client; min-version=1.2; current=1.9; reason=old" } });
    (void)runTask(manager.getAppDataToken());
    QCoreApplication::processEvents();
    EXPECT_EQ(noticeSignals, 2);
    EXPECT_EQ(policySignals, 1);
}

TEST(ManagerState, WithoutASignerThereAreNoProofsAndNoThumbprint)
{
    ManagerHarness h;
    h.store(h.session(QStringLiteral("tas_0"), QStringLiteral("rt_0"), 24h * 30));
    h.service.requireProof = false;
    auto environment = h.environment();
    environment.makeSigner
        = []() -> std::shared_ptr<DPoPSigner> { throw TrelvoError::dpopUnavailable(QStringLiteral("no key")); };
    TrelvoAccountManager manager(h.config(), environment);
    EXPECT_FALSE(manager.dpopThumbprint());
    EXPECT_FALSE(
        manager.generateDPoPProof(QUrl(QStringLiteral("https://id.example/x")), QStringLiteral("POST"), std::nullopt));
    (void)runTask(manager.getAppDataToken());
    EXPECT_FALSE(h.service.requests().first().hasProof);

    auto &withSigner = h.make();
    // 43 characters is the length of an unpadded base64url SHA-256 digest: 32 bytes give ceil(32 *
    // 4 / 3) = 43.
    EXPECT_EQ(withSigner.dpopThumbprint()->size(), 43);
    EXPECT_TRUE(withSigner.generateDPoPProof(
        QUrl(QStringLiteral("https://id.example/x")), QStringLiteral("POST"), QStringLiteral("tas_0")));
}

TEST(ManagerState, AReplacedDeviceKeyLeavesItsStoreAndSignsEveryLaterProof)
{
    ManagerHarness h;
    h.store(h.session(QStringLiteral("tas_0"), QStringLiteral("rt_0"), 24h * 30));
    auto keys = std::make_shared<InMemoryStorage>();
    auto environment = h.environment();
    // The manager's signer and the checks below read the same key store, so the stored key can be
    // compared across them.
    environment.makeSigner = [keys] { return std::make_shared<DPoPSigner>(keys); };
    TrelvoAccountManager manager(h.config(), environment);
    const QString before = manager.dpopThumbprint().value_or(QString());
    const auto oldKey = keys->getData(DPoPSigner::keyTag);
    ASSERT_TRUE(oldKey.has_value());

    manager.replaceDeviceKey();
    const QString after = manager.dpopThumbprint().value_or(QString());
    EXPECT_NE(after, before);
    EXPECT_NE(keys->getData(DPoPSigner::keyTag), oldKey);
    // The key now stored is the one in use: the next launch signs as this run does.
    EXPECT_EQ(DPoPSigner(keys).jktThumbprint(), after);

    (void)runTask(manager.getAppDataToken());
    ASSERT_FALSE(h.service.requests().isEmpty());
    const auto &request = h.service.requests().last();
    ASSERT_TRUE(request.proofValid) << request.proofProblem.toStdString();
    // The proof's first dot-separated part is the base64url JWT header; its jwk members are read
    // as strings and thumbprinted, to show the request was signed with the replaced key.
    const QJsonObject header = QJsonDocument::fromJson(
        Base64Url::decode(QString::fromLatin1(request.header("DPoP").split('.').first())).value_or(QByteArray()))
                                   .object();
    const QJsonObject jwk = header.value(QStringLiteral("jwk")).toObject();
    DPoPSigner::JWK members;
    for (auto it = jwk.begin(); it != jwk.end(); ++it)
        members.insert(it.key(), it.value().toString());
    EXPECT_EQ(DPoPSigner::jwkThumbprint(members), after) << "the identity client proves with the new key";
}

TEST(ManagerState, AppDataTokenWithoutASessionSendsNothing)
{
    ManagerHarness h;
    auto &manager = h.make();
    try {
        (void)runTask(manager.getAppDataToken());
        FAIL() << "no error";
    } catch (const TrelvoError &error) {
        EXPECT_EQ(error, TrelvoError::notSignedIn());
    }
    EXPECT_TRUE(h.service.requests().isEmpty());
}
