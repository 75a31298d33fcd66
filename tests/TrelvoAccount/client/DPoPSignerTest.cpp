/*
 * Exercises the DPoP signer against scripted storage. The signer loads or creates a P-256 key
 * under keyTag and reports whether that key is persisted (softwareKeychain) or held only in memory
 * (ephemeralCryptoKit). From the key it derives a public JWK and its thumbprint, and it signs
 * proofs whose header and claims are checked byte for byte by verifyDPoPProof. A static helper
 * turns DER ECDSA signatures into fixed-width raw values; it is tested with good and malformed
 * encodings. A last test round-trips a key through a real keychain and is skipped when no Secret
 * Service answers.
 */
#include "StorageTestSupport.h"

#include "TrelvoAccount/client/DPoPSigner.h"
#include "TrelvoAccount/client/KeychainStorage.h"
#include "platform/fake/FakeTime.h"
#include "tests/support/DPoPProofVerifier.h"

#include <gtest/gtest.h>

#include <QUuid>

using namespace trelvo;
using quorvane::platform::FakeTime;
using quorvane::test::verifyDPoPProof;
using trelvo::test::ScriptedStorage;

namespace {

// A P-256 key made with the openssl command line; x, y and the thumbprint were computed from it
// outside this code base.
const QByteArray kFixtureKeyPkcs8 = QByteArray::fromBase64(
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgWOvPAOKmnt18i3P13gBvXRdbTfWuWg6W2Xo5ehMzh+6hRANCAATwzBW2NGSEKUOr"
    "UOMPEYoyWoTp/4Iw5K8GdFBsOL2ttS5ECERtnIu385vneAy1pRPss204yK/BjOyymyjFW4nu");
const QString kFixtureX = QStringLiteral("8MwVtjRkhClDq1DjDxGKMlqE6f-CMOSvBnRQbDi9rbU");
const QString kFixtureY = QStringLiteral("LkQIRG2ci7fzm-d4DLWlE-yzbTjIr8GM7LKbKMVbie4");
const QString kFixtureJkt = QStringLiteral("L7XBiMRnhLUOQRaS6sjFi5Mshsfj3kG4ZrQXzFxESjQ");

// Writing the fixture counts as a store write, so the counter is reset to zero. Tests can then
// assert writes == 0 to show the signer itself wrote nothing when it found a usable key.
std::shared_ptr<ScriptedStorage> storeWithFixtureKey()
{
    auto store = std::make_shared<ScriptedStorage>();
    store->setData(kFixtureKeyPkcs8, DPoPSigner::keyTag);
    store->writes = 0;
    return store;
}

// Reduces a call's outcome to one string: the reason of a dpopUnavailable TrelvoError, "other
// error" for any other TrelvoError kind, or "no error" when the call returns. Exceptions of other
// types propagate, so the table of bad inputs can compare reasons in a single expression.
QString dpopError(const std::function<void()> &call)
{
    try {
        call();
    } catch (const TrelvoError &error) {
        return error.kind() == TrelvoError::Kind::dpopUnavailable ? error.reason() : QStringLiteral("other error");
    }
    return QStringLiteral("no error");
}

} // namespace

TEST(DPoPSigner, LoadsTheStoredKeyAndDerivesJwkAndThumbprint)
{
    auto store = storeWithFixtureKey();
    const DPoPSigner signer(store);
    // A key read back from the store gives the persisted backend, and no new key is written.
    EXPECT_EQ(signer.backend(), DPoPSigner::Backend::softwareKeychain);
    EXPECT_EQ(signer.publicJWK(),
        (DPoPSigner::JWK { { "kty", "EC" }, { "crv", "P-256" }, { "x", kFixtureX }, { "y", kFixtureY } }));
    EXPECT_EQ(signer.jktThumbprint(), kFixtureJkt);
    EXPECT_EQ(store->writes, 0);
}

TEST(DPoPSigner, ProofLayoutClaimsAndSignature)
{
    // The fake clock stands at 1,800,000,000,900 ms. The expected iat of 1800000000 therefore
    // shows that seconds are truncated, not rounded up to 1800000001.
    FakeTime time(quorvane::platform::TimePoint(std::chrono::milliseconds(1'800'000'000'900)));
    const DPoPSigner signer(storeWithFixtureKey(), &time);
    // The target carries a query and a fragment; expectedHtu shows both are dropped from htu while
    // scheme, host and port are kept.
    const QUrl target(QStringLiteral("https://id.test:8443/api/app-data-token?x=1#frag"));
    const QString expectedHtu = QStringLiteral("https://id.test:8443/api/app-data-token");

    // The method is passed as lowercase "post" while the verifier expects "POST", so htm is
    // uppercased before signing.
    const QString withToken = signer.generateProof(target, QStringLiteral("post"), QStringLiteral("tas_abc"));
    const auto check
        = verifyDPoPProof(withToken.toLatin1(), QStringLiteral("POST"), expectedHtu, QStringLiteral("tas_abc"));
    ASSERT_TRUE(check.valid) << check.problem.toStdString();
    // The header is compared exactly: keys come out in alphabetical order, both at the top level
    // and inside jwk, with no whitespace.
    EXPECT_EQ(check.headerBytes,
        QByteArray(R"({"alg":"ES256","jwk":{"crv":"P-256","kty":"EC","x":")") + kFixtureX.toLatin1() + R"(","y":")"
            + kFixtureY.toLatin1() + R"("},"typ":"dpop+jwt"})");
    // The claims are key-sorted too, with ath first. With an access token there are five claims:
    // ath, htm, htu, iat and jti.
    EXPECT_TRUE(check.claimsBytes.startsWith(R"({"ath":")"));
    EXPECT_TRUE(check.claimsBytes.contains(
        R"("htm":"POST","htu":"https://id.test:8443/api/app-data-token","iat":1800000000,"jti":")"))
        << check.claimsBytes.constData();
    EXPECT_EQ(check.claims.size(), 5);

    const QString without = signer.generateProof(QUrl(QStringLiteral("https://id.test/api/x")), QStringLiteral("GET"));
    const auto plain = verifyDPoPProof(
        without.toLatin1(), QStringLiteral("GET"), QStringLiteral("https://id.test/api/x"), std::nullopt);
    ASSERT_TRUE(plain.valid) << plain.problem.toStdString();
    // Without an access token the ath claim is left out, leaving four claims.
    EXPECT_EQ(plain.claims.size(), 4);
    // The third dot-separated part is the signature. 86 unpadded base64url characters encode 64
    // bytes, the raw r followed by s of an ES256 signature.
    EXPECT_EQ(without.section(QLatin1Char('.'), 2).size(), 86);

    // Same second, different jti and signature.
    const QString again = signer.generateProof(target, QStringLiteral("POST"), QStringLiteral("tas_abc"));
    const auto second
        = verifyDPoPProof(again.toLatin1(), QStringLiteral("POST"), expectedHtu, QStringLiteral("tas_abc"));
    // Two proofs in the same second share iat, but jti is new on each call, so the signed bytes
    // and hence the signature differ as well.
    EXPECT_EQ(second.claims.value("iat"), check.claims.value("iat"));
    EXPECT_NE(second.claims.value("jti"), check.claims.value("jti"));
    EXPECT_NE(second.signature, check.signature);
}

TEST(DPoPSigner, KeyIsCreatedOncePersistedAndSharedElseKeptInMemory)
{
    auto store = std::make_shared<ScriptedStorage>();
    // On an empty store the first signer creates and writes one key; the second signer reads it
    // back instead of writing another.
    const DPoPSigner first(store);
    EXPECT_EQ(store->writes, 1);
    const DPoPSigner second(store);
    EXPECT_EQ(store->writes, 1);
    EXPECT_EQ(first.jktThumbprint(), second.jktThumbprint());
    // 43 unpadded base64url characters encode exactly 32 bytes.
    EXPECT_EQ(first.jktThumbprint().size(), 43);

    // Bytes that are not a P-256 key are replaced by a new key.
    auto corrupt = std::make_shared<ScriptedStorage>();
    corrupt->setData("not a key", DPoPSigner::keyTag);
    const DPoPSigner replaced(corrupt);
    EXPECT_EQ(replaced.backend(), DPoPSigner::Backend::softwareKeychain);
    // The unusable bytes are overwritten with a freshly made key, which is why the backend still
    // reports softwareKeychain.
    EXPECT_NE(corrupt->getData(DPoPSigner::keyTag), QByteArray("not a key"));

    // A store that cannot keep the key gives an in-memory key, new for every signer.
    auto failing = std::make_shared<ScriptedStorage>();
    // When persisting fails, each signer keeps its own key in memory, so two signers on the same
    // store get different thumbprints. Proofs signed with such a key still verify.
    failing->failWrites = true;
    const DPoPSigner ephemeralA(failing);
    const DPoPSigner ephemeralB(failing);
    EXPECT_EQ(ephemeralA.backend(), DPoPSigner::Backend::ephemeralCryptoKit);
    EXPECT_NE(ephemeralA.jktThumbprint(), ephemeralB.jktThumbprint());
    const QString proof = ephemeralA.generateProof(QUrl(QStringLiteral("https://id.test/a")), QStringLiteral("POST"));
    EXPECT_TRUE(
        verifyDPoPProof(proof.toLatin1(), QStringLiteral("POST"), QStringLiteral("https://id.test/a"), std::nullopt)
            .valid);
}

// A store that could not be read (locked, not answering) may still hold this device's key: the
// signer uses a key in memory for this run and writes nothing over the stored one.
TEST(DPoPSigner, UnreadableStoreGivesAKeyInMemoryAndKeepsTheStoredKey)
{
    auto store = storeWithFixtureKey();
    store->failReads = true;
    const DPoPSigner signer(store);
    EXPECT_EQ(signer.backend(), DPoPSigner::Backend::ephemeralCryptoKit);
    EXPECT_NE(signer.jktThumbprint(), kFixtureJkt);
    EXPECT_EQ(store->writes, 0);
    store->failReads = false;
    // With reads restored, the stored bytes still equal the fixture key.
    EXPECT_EQ(store->getData(DPoPSigner::keyTag), kFixtureKeyPkcs8);
}

TEST(DPoPSigner, ThumbprintIsCanonical)
{
    // The members are listed out of order, yet the thumbprint matches the fixture, so it does not
    // depend on insertion order. The extra kid member in the second JWK does not change the result
    // either.
    const DPoPSigner::JWK jwk { { "y", kFixtureY }, { "x", kFixtureX }, { "kty", "EC" }, { "crv", "P-256" } };
    EXPECT_EQ(DPoPSigner::jwkThumbprint(jwk), kFixtureJkt);
    DPoPSigner::JWK extra = jwk;
    extra.insert(QStringLiteral("kid"), QStringLiteral("ignored"));
    EXPECT_EQ(DPoPSigner::jwkThumbprint(extra), kFixtureJkt);
}

TEST(DPoPSigner, DerToRawChecksEveryLength)
{
    const QByteArray r32(32, '\x11');
    const QByteArray s32(32, '\x22');
    // These helpers build short-form DER: tag 0x02 (INTEGER) or 0x30 (SEQUENCE), one length byte,
    // then the body. They are correct only for bodies under 128 bytes.
    const auto integer = [](const QByteArray &value) { return QByteArray(1, '\x02') + char(value.size()) + value; };
    const auto sequence = [](const QByteArray &body) { return QByteArray(1, '\x30') + char(body.size()) + body; };

    // 33 bytes with a leading zero and 31 bytes both come out as 32.
    const QByteArray r33 = QByteArray(1, '\0') + QByteArray(32, '\x81');
    const QByteArray s31(31, '\x22');
    EXPECT_EQ(DPoPSigner::derToJoseECDSA(sequence(integer(r33) + integer(s31)), 32),
        QByteArray(32, '\x81') + QByteArray(1, '\0') + s31);
    EXPECT_EQ(DPoPSigner::derToJoseECDSA(sequence(integer(r32) + integer(s32)), 32), r32 + s32);
    // Long-form lengths are read.
    const QByteArray longForm
        = QByteArray("\x30\x81", 2) + char(68) + integer(r32) + QByteArray("\x02\x81\x20", 3) + s32;
    EXPECT_EQ(DPoPSigner::derToJoseECDSA(longForm, 32), r32 + s32);

    // Faults found before the first INTEGER report der_not_sequence; faults inside r or s report
    // der_not_integer. This includes lengths that run past the input and a 33-byte value with no
    // leading zero to strip.
    const struct {
        QByteArray der;
        const char *reason;
    } bad[] = {
        { QByteArray(), "der_not_sequence" },
        { QByteArray("\x30\x00", 2), "der_not_sequence" },
        { QByteArray(1, '\x31') + sequence(integer(r32) + integer(s32)).mid(1), "der_not_sequence" },
        { QByteArray("\x30\x84\x00", 3), "der_not_sequence" }, // header runs past the end
        { sequence(QByteArray(1, '\x03') + char(32) + r32 + integer(s32)), "der_not_integer" },
        { sequence(integer(r32)), "der_not_integer" }, // s missing
        { sequence(QByteArray("\x02\x40", 2) + r32), "der_not_integer" }, // r longer than the input
        { sequence(QByteArray("\x02\x85\x01\x00\x00\x00\x00", 7)), "der_not_integer" }, // absurd length
        { sequence(integer(QByteArray(33, '\x7f')) + integer(s32)), "der_not_integer" }, // 33 bytes, not a P-256 value
        { sequence(integer(r32) + QByteArray("\x02", 1)), "der_not_integer" }, // truncated length
        // s declares one byte more than the input holds.
        { sequence(integer(r32) + QByteArray("\x02\x20", 2) + QByteArray(31, '\x22')), "der_not_integer" },
    };
    // The hex dump in the failure message shows which row failed.
    for (const auto &c : bad)
        EXPECT_EQ(dpopError([&] { (void)DPoPSigner::derToJoseECDSA(c.der, 32); }), QString::fromLatin1(c.reason))
            << c.der.toHex().constData();
}

TEST(DPoPSigner, KeyRoundTripsThroughTheSecretService)
{
    // A fresh service name per run keeps this test's entry apart from any other entries in the
    // keychain.
    auto store = std::make_shared<KeychainStorage>(KeychainStorage::withService(
        QStringLiteral("test-dpop-") + QUuid::createUuid().toString(QUuid::WithoutBraces)));
    // A read failure, as opposed to an absent entry, is taken to mean no Secret Service is
    // reachable. Setting QUORVANE_REQUIRE_KEYCHAIN to 1 turns the skip into a failure.
    if (store->readData(DPoPSigner::keyTag).isFailure()) {
        if (qEnvironmentVariable("QUORVANE_REQUIRE_KEYCHAIN") == QLatin1String("1"))
            FAIL() << "Secret Service unavailable";
        GTEST_SKIP() << "no Secret Service on this session bus";
    }
    const DPoPSigner first(store);
    const DPoPSigner second(store);
    // The entry is deleted before the checks so the run leaves nothing behind in the keychain.
    store->deleteData(DPoPSigner::keyTag);
    EXPECT_EQ(first.backend(), DPoPSigner::Backend::softwareKeychain);
    EXPECT_EQ(first.jktThumbprint(), second.jktThumbprint());
}
