/*
 * Checks a DPoP proof step by step. verifyDPoPProof splits the proof into three base64url parts,
 * parses the header and claims as JSON and checks the header fields. It then passes the signing
 * input and raw signature to verifyES256, which rebuilds the P-256 public key from x and y with
 * OpenSSL and verifies it. After that, the htm, htu, ath, iat and jti claims are compared. The
 * first failing step sets problem and returns, so valid is true only when every step passes, and
 * the decoded bytes and parsed objects stay in the result for tests to inspect.
 */
#include "tests/support/DPoPProofVerifier.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QList>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

namespace quorvane::test {

namespace {

std::optional<QByteArray> fromBase64Url(const QByteArray &text)
{
    auto result = QByteArray::fromBase64Encoding(
        text, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals | QByteArray::AbortOnBase64DecodingErrors);
    // Any '=' is refused, so only unpadded base64url passes; bad characters already fail through
    // AbortOnBase64DecodingErrors.
    if (!result || text.contains('='))
        return std::nullopt;
    return result.decoded;
}

QString toBase64Url(const QByteArray &data)
{
    return QString::fromLatin1(data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

bool verifyES256(const QByteArray &x, const QByteArray &y, const QByteArray &data, const QByteArray &rawSignature)
{
    // Each P-256 coordinate is 32 bytes, and the raw signature is r followed by s, 32 bytes each.
    if (x.size() != 32 || y.size() != 32 || rawSignature.size() != 64)
        return false;
    // The 0x04 prefix marks an uncompressed point, giving 1 + 32 + 32 = 65 bytes.
    const QByteArray point = QByteArray(1, '\x04') + x + y;

    OSSL_PARAM_BLD *builder = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(
        builder, OSSL_PKEY_PARAM_PUB_KEY, point.constData(), static_cast<size_t>(point.size()));
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(builder);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY *key = nullptr;
    const bool built
        = ctx && EVP_PKEY_fromdata_init(ctx) == 1 && EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
    // The context, parameters and builder are released whether or not the key was built; the key
    // itself lives until the end of the function.
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    if (!built)
        return false;

    ECDSA_SIG *sig = ECDSA_SIG_new();
    const auto *raw = reinterpret_cast<const unsigned char *>(rawSignature.constData());
    // ECDSA_SIG_set0 takes ownership of both BIGNUMs, so freeing sig releases them too.
    ECDSA_SIG_set0(sig, BN_bin2bn(raw, 32, nullptr), BN_bin2bn(raw + 32, 32, nullptr));
    unsigned char *der = nullptr;
    // EVP_DigestVerify expects a DER-encoded ECDSA signature, so the raw r‖s is re-encoded here;
    // i2d allocates der, which OPENSSL_free releases later.
    const int derLength = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);

    EVP_MD_CTX *md = EVP_MD_CTX_new();
    const bool ok = derLength > 0 && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1
        && EVP_DigestVerify(md, der, static_cast<size_t>(derLength),
               reinterpret_cast<const unsigned char *>(data.constData()), static_cast<size_t>(data.size()))
            == 1;
    EVP_MD_CTX_free(md);
    OPENSSL_free(der);
    EVP_PKEY_free(key);
    return ok;
}

DPoPProofCheck verifyDPoPProof(
    const QByteArray &proof, const QString &method, const QString &url, const std::optional<QString> &accessToken)
{
    DPoPProofCheck check;
    const QList<QByteArray> parts = proof.split('.');
    if (parts.size() != 3) {
        check.problem = QStringLiteral("not three parts");
        return check;
    }
    const auto header = fromBase64Url(parts[0]);
    const auto claims = fromBase64Url(parts[1]);
    const auto signature = fromBase64Url(parts[2]);
    if (!header || !claims || !signature) {
        check.problem = QStringLiteral("a part is not base64url");
        return check;
    }
    check.headerBytes = *header;
    check.claimsBytes = *claims;
    check.signature = *signature;
    // Malformed JSON yields an empty object, which then fails the header check rather than
    // stopping here.
    check.header = QJsonDocument::fromJson(*header).object();
    check.claims = QJsonDocument::fromJson(*claims).object();

    const QJsonObject jwk = check.header.value(QStringLiteral("jwk")).toObject();
    if (check.header.value(QStringLiteral("typ")) != QStringLiteral("dpop+jwt")
        || check.header.value(QStringLiteral("alg")) != QStringLiteral("ES256")
        || jwk.value(QStringLiteral("kty")) != QStringLiteral("EC")
        || jwk.value(QStringLiteral("crv")) != QStringLiteral("P-256")) {
        check.problem = QStringLiteral("bad header");
        return check;
    }
    const auto x = fromBase64Url(jwk.value(QStringLiteral("x")).toString().toLatin1());
    const auto y = fromBase64Url(jwk.value(QStringLiteral("y")).toString().toLatin1());
    // The signed data is the header and claims exactly as received, joined by '.', not
    // re-serialised JSON.
    if (!x || !y || !verifyES256(*x, *y, parts[0] + '.' + parts[1], *signature)) {
        check.problem = QStringLiteral("bad signature");
        return check;
    }
    if (check.claims.value(QStringLiteral("htm")).toString() != method) {
        check.problem = QStringLiteral("htm mismatch");
        return check;
    }
    if (check.claims.value(QStringLiteral("htu")).toString() != url) {
        check.problem = QStringLiteral("htu mismatch: ") + check.claims.value(QStringLiteral("htu")).toString();
        return check;
    }
    const QJsonValue ath = check.claims.value(QStringLiteral("ath"));
    // With a token, ath must equal unpadded base64url of SHA-256 over the token's UTF-8 bytes;
    // without one, any ath present, even null, is refused.
    if (accessToken) {
        const QString expected
            = toBase64Url(QCryptographicHash::hash(accessToken->toUtf8(), QCryptographicHash::Sha256));
        if (ath.toString() != expected) {
            check.problem = QStringLiteral("ath mismatch");
            return check;
        }
    } else if (!ath.isUndefined()) {
        check.problem = QStringLiteral("unexpected ath");
        return check;
    }
    // Only the type of iat is checked, not its time. A jti of 22 characters is the unpadded
    // base64url length of 16 bytes.
    if (!check.claims.value(QStringLiteral("iat")).isDouble()
        || check.claims.value(QStringLiteral("jti")).toString().size() != 22) {
        check.problem = QStringLiteral("bad iat or jti");
        return check;
    }
    check.valid = true;
    return check;
}

} // namespace quorvane::test
