/*
 * Checks how SignupConsentService reports signup consents. For a signed-in session it posts the
 * terms consent and then the privacy consent to the identity service, with a bearer and, when a
 * signer exists, a proof. It then posts the marketing opt-in to a separate capture server. The
 * fixture makes both fake servers append to one sequence, so the tests can see the order across
 * servers, and it lets each test pick the statuses or swap either URL for an unreachable one.
 * Failures only go to the consent log, which the tests read while checking that nothing is
 * retried.
 */
#include "Quorvane/account/SignupConsentService.h"

#include "tests/Quorvane/account/AccountHarness.h"
#include "tests/support/FakeHttpTransport.h"
#include "tests/support/RawHttpCaptureServer.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTcpServer>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// The path on which the identity service receives each consent.
const QString kConsents = QStringLiteral("/api/account/consents");

// Expected request bodies, byte for byte and including key order. The two bodies differ only in
// kind.
const QByteArray kTermsBody
    = R"({"kind":"terms","version":"v1-2026-06","surface":"quorvane_mac_siwa_confirm",)"
      R"("verbatim_text":"By creating an account you agree to the Terms of Service and Privacy Policy"})";
const QByteArray kPrivacyBody
    = R"({"kind":"privacy","version":"v1-2026-06","surface":"quorvane_mac_siwa_confirm",)"
      R"("verbatim_text":"By creating an account you agree to the Terms of Service and Privacy Policy"})";

// accountKey is spliced in just before the closing brace, with its leading comma, and is empty
// when the account id is not sent.
QByteArray marketingBody(const QByteArray &email, const QByteArray &method, const QByteArray &accountKey)
{
    return R"({"email":")" + email + R"(","list_slug":"quorvane_marketing","app_slug":"quorvane",)"
        + R"("source_type":"signup","consent_method":")" + method
        + R"(","consent_text":"Send me app updates & offers from Trelvo Studios","consent_version":"v1-2026-06")"
        + accountKey + "}";
}

QUrl unreachableUrl()
{
    // Binds a free loopback port chosen by the system and closes it at once, so nothing listens at
    // the returned URL.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

/// A signed-in account (restored from the keychain), the identity service answering consents
/// with `consentStatus`, and a marketing-capture server answering with `marketingStatus`.
/// `sequence` lists the requests in the order they arrived at either server.
struct ConsentFixture {
    // withSigner decides both whether the harness has a proof key and whether the identity service
    // demands a proof.
    explicit ConsentFixture(bool withSigner = true)
        : account(withSigner)
    {
        account.identity.requireProof = withSigner;
        account.identity.setHandler(kConsents, [this](const FakeIdentityService::Request &request) {
            // Records each consent's kind, read from its JSON body, in arrival order.
            sequence.append(QString::fromUtf8(QJsonDocument::fromJson(request.body)["kind"].toString().toUtf8()));
            // Every consent is answered with consentStatus and an empty JSON object.
            return FakeIdentityService::Reply { consentStatus, "{}", {}, 0 };
        });
        // The capture server logs its arrival in the same list as the consents, which exposes the
        // order across servers.
        marketing.setResponder([this](const RawHttpRequest &) {
            sequence.append(QStringLiteral("marketing"));
            return RawHttpReply { marketingStatus, "{}" };
        });
    }

    void signIn(const QString &tas = QStringLiteral("tas_0"), const QString &email = QStringLiteral("me@example.test"),
        const QString &accountID = QStringLiteral("ta_1"))
    {
        // The identity service must know the token that the restore will publish, so it is set
        // before the session is stored.
        account.identity.currentTas = tas;
        account.storeSession(tas, email, accountID);
        // Restoring publishes the stored session on the bridge that the service reads.
        ASSERT_TRUE(runTask(account.bridge->restore()));
    }

    SignupConsentService service(QLocale locale = QLocale(QLocale::English, QLocale::UnitedStates))
    {
        // An unset override falls back to the live fake server. The locale is captured and handed
        // to the service as a provider.
        return SignupConsentService({ account.network.get(), identityURL.value_or(account.identity.baseUrl()),
            marketingURL.value_or(marketing.baseUrl()), [locale] { return locale; } });
    }

    void submit(bool checked, bool touched, QLocale locale = QLocale(QLocale::English, QLocale::UnitedStates))
    {
        // A fresh service is built per call, and submit runs to completion before the test
        // inspects anything.
        runTask(service(locale).submit(account.bridge.get(), checked, touched));
    }

    [[nodiscard]] QStringList consentLog() const
    {
        QStringList lines;
        // Each entry in the consent category becomes "level message", the form used by the
        // expected logs below.
        for (const auto &entry : account.log.entries(QStringLiteral("consent")))
            lines.append(entry.level + QLatin1Char(' ') + entry.msg);
        return lines;
    }

    AccountHarness account;
    RawHttpCaptureServer marketing;
    std::optional<QUrl> identityURL;
    std::optional<QUrl> marketingURL;
    int consentStatus = 201;
    int marketingStatus = 200;
    QStringList sequence;
};

} // namespace

TEST(SignupConsentService, SendsBothConsentsWithProofThenTheMarketingOptInByteForByte)
{
    ConsentFixture f;
    // The padded e-mail checks that the service trims whitespace before sending.
    f.signIn(QStringLiteral("tas_0"), QStringLiteral("  me@example.test\n"));
    // A ticked but untouched box under a US locale yields the default_checked method.
    f.submit(true, false);

    EXPECT_EQ(
        f.sequence, (QStringList { QStringLiteral("terms"), QStringLiteral("privacy"), QStringLiteral("marketing") }));
    const auto consents = f.account.identity.requestsTo(kConsents);
    ASSERT_EQ(consents.size(), 2);
    EXPECT_EQ(consents[0].body, kTermsBody);
    EXPECT_EQ(consents[1].body, kPrivacyBody);
    for (const auto &request : consents) {
        EXPECT_EQ(request.method, QByteArray("POST"));
        EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
        EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer tas_0"));
        EXPECT_TRUE(request.hasProof);
        EXPECT_TRUE(request.proofValid) << request.proofProblem.toStdString();
        // In the order they are set: content type, authorisation, proof.
        const QList<QByteArray> names = request.headerNames();
        EXPECT_LT(names.indexOf("content-type"), names.indexOf("authorization"));
        EXPECT_LT(names.indexOf("authorization"), names.indexOf("dpop"));
    }

    ASSERT_EQ(f.marketing.requests().size(), 1);
    const RawHttpRequest &optIn = f.marketing.requests().first();
    EXPECT_EQ(optIn.method, QByteArray("POST"));
    EXPECT_EQ(optIn.target, QByteArray("/api/v1/contacts/capture"));
    EXPECT_EQ(optIn.header("Content-Type"), QByteArray("application/json"));
    EXPECT_FALSE(optIn.hasHeader("Authorization"));
    EXPECT_FALSE(optIn.hasHeader("DPoP"));
    // The body carries the trimmed e-mail, and it carries the account id because that id has the
    // expected form.
    EXPECT_EQ(optIn.body, marketingBody("me@example.test", "default_checked", R"(,"trelvo_account_id":"ta_1")"));
    // A run where everything succeeds writes nothing to the consent log.
    EXPECT_TRUE(f.consentLog().isEmpty());
}

TEST(SignupConsentService, EachOutcomeIsLoggedAndTheNextRequestStillGoesOut)
{
    const struct {
        const char *name;
        int consentStatus;
        int marketingStatus;
        bool consentsOffline;
        bool marketingOffline;
        QStringList log;
    } cases[] = {
        { "success", 200, 204, false, false, {} },
        { "4xx", 403, 422, false, false,
            { QStringLiteral("warn consent terms failed: HTTP 403"),
                QStringLiteral("warn consent privacy failed: HTTP 403"),
                QStringLiteral("warn marketing capture failed: HTTP 422") } },
        { "5xx", 500, 503, false, false,
            { QStringLiteral("warn consent terms failed: HTTP 500"),
                QStringLiteral("warn consent privacy failed: HTTP 500"),
                QStringLiteral("warn marketing capture failed: HTTP 503") } },
        { "offline", 200, 200, true, true,
            { QStringLiteral("error consent terms network error"),
                QStringLiteral("error consent privacy network error"),
                QStringLiteral("error marketing capture network error") } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ConsentFixture f;
        f.signIn();
        f.consentStatus = c.consentStatus;
        f.marketingStatus = c.marketingStatus;
        // An unreachable URL replaces the whole server, so none of its requests arrive.
        if (c.consentsOffline)
            f.identityURL = unreachableUrl();
        if (c.marketingOffline)
            f.marketingURL = unreachableUrl();
        f.submit(true, true);
        EXPECT_EQ(f.consentLog(), c.log);
        // An offline server receives nothing. The success case expects 2 + 1 = 3 arrivals; the
        // offline case expects 0.
        const int expected = (c.consentsOffline ? 0 : 2) + (c.marketingOffline ? 0 : 1);
        EXPECT_EQ(f.sequence.size(), expected);
        // Nothing is retried.
        EXPECT_EQ(f.account.identity.requestsTo(kConsents).size(), c.consentsOffline ? 0 : 2);
        EXPECT_EQ(f.marketing.requests().size(), c.marketingOffline ? 0 : 1);
    }
}

TEST(SignupConsentService, WhatIsSentDependsOnTheSessionAndTheBox)
{
    // A token of another form (sess_0) or no session at all sends nothing and logs one warning.
    // With a valid session, an unticked box or a whitespace-only e-mail drops only the opt-in and
    // leaves the two consents.
    const struct {
        const char *name;
        std::optional<QString> tas; // none: signed out
        QString email;
        bool checked;
        int requests;
        bool warned;
    } cases[] = {
        { "box unticked", QStringLiteral("tas_0"), QStringLiteral("me@example.test"), false, 2, false },
        { "blank e-mail", QStringLiteral("tas_0"), QStringLiteral(" \n\t"), true, 2, false },
        { "foreign token", QStringLiteral("sess_0"), QStringLiteral("me@example.test"), true, 0, true },
        { "signed out", std::nullopt, QStringLiteral("me@example.test"), true, 0, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ConsentFixture f;
        // The signed-out case skips signIn, so the bridge has no session.
        if (c.tas)
            f.signIn(*c.tas, c.email);
        f.submit(c.checked, false);
        EXPECT_EQ(f.sequence.size(), c.requests);
        EXPECT_EQ(f.consentLog(),
            c.warned ? QStringList { QStringLiteral("warn missing TAS; skipping consent capture") } : QStringList {});
    }
}

TEST(SignupConsentService, AccountIdIsSentOnlyWithItsPrefix)
{
    // ta_9 puts the account id into the body, while acct_9 leaves the key out entirely rather than
    // sending it empty.
    for (const auto &[accountID, key] :
        { std::pair { QStringLiteral("ta_9"), QByteArray(R"(,"trelvo_account_id":"ta_9")") },
            std::pair { QStringLiteral("acct_9"), QByteArray() } }) {
        ConsentFixture f;
        f.signIn(QStringLiteral("tas_0"), QStringLiteral("me@example.test"), accountID);
        // The box is touched, so the method is explicit_checkbox in both cases.
        f.submit(true, true);
        ASSERT_EQ(f.marketing.requests().size(), 1);
        EXPECT_EQ(f.marketing.requests().first().body, marketingBody("me@example.test", "explicit_checkbox", key));
    }
}

TEST(SignupConsentService, ConsentMethodTable)
{
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale france(QLocale::French, QLocale::France);
    // The C locale has no region.
    const QLocale noRegion = QLocale::c();
    const struct {
        bool checked;
        bool touched;
        QLocale locale;
        QString method;
    } cases[] = {
        { true, false, us, QStringLiteral("default_checked") },
        { true, true, us, QStringLiteral("explicit_checkbox") },
        { false, false, us, QStringLiteral("explicit_checkbox") },
        { true, false, france, QStringLiteral("explicit_checkbox") },
        { true, true, france, QStringLiteral("explicit_checkbox") },
        { true, false, noRegion, QStringLiteral("explicit_checkbox") },
    };
    // default_checked arises only for a ticked, untouched box under the US region. An unticked
    // box, a touched box, another region or no region all give explicit_checkbox.
    for (const auto &c : cases) {
        EXPECT_EQ(SignupConsentService::consentMethod(c.checked, c.touched, c.locale), c.method)
            << c.checked << c.touched << c.locale.name().toStdString();
    }

    // The service reads the locale's region when it sends.
    ConsentFixture f;
    f.signIn();
    // The same ticked, untouched box as in the default case; only the French region changes the
    // method that is sent.
    f.submit(true, false, france);
    ASSERT_EQ(f.marketing.requests().size(), 1);
    EXPECT_TRUE(f.marketing.requests().first().body.contains(R"("consent_method":"explicit_checkbox")"));
}

TEST(SignupConsentService, WithoutAProofKeyTheConsentsCarryOnlyTheBearer)
{
    // No proof key, and the identity service does not demand a proof.
    ConsentFixture f(false);
    f.signIn();
    // An unticked box keeps the run down to the two consents.
    f.submit(false, false);
    const auto consents = f.account.identity.requestsTo(kConsents);
    ASSERT_EQ(consents.size(), 2);
    for (const auto &request : consents) {
        EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer tas_0"));
        EXPECT_FALSE(request.hasHeader("DPoP"));
    }
    EXPECT_TRUE(f.consentLog().isEmpty());
}

TEST(SignupConsentService, TheOptInNeverGoesInClearTextToARemoteHost)
{
    ConsentFixture f;
    f.signIn();
    quorvane::test::FakeHttpTransport network;
    // A recording transport and a plain http capture URL on a non-loopback host; the identity URL
    // stays on the loopback fake.
    SignupConsentService service({ &network, f.account.identity.baseUrl(), QUrl(QStringLiteral("http://192.0.2.10")),
        [] { return QLocale(QLocale::English, QLocale::UnitedStates); } });
    runTask(service.submit(f.account.bridge.get(), true, true));
    ASSERT_EQ(network.requests().size(), 2); // the two consents, to the loopback identity service
    for (const auto &request : network.requests())
        EXPECT_TRUE(request.hasCredentials());
    EXPECT_TRUE(f.consentLog().contains(QStringLiteral("error marketing capture network error")))
        << qPrintable(f.consentLog().join(QLatin1Char('\n')));
}
