/*
 * Loads or makes the P-256 key behind DPoP proofs and signs with it through OpenSSL. The
 * constructor tries the stored PKCS#8 key, then a newly generated key written to the store, then a
 * key held only in memory. It derives the public JWK and its thumbprint from whichever key it ends
 * up with. generateProof builds a JWS header carrying that JWK plus the request claims and signs
 * them with sign. sign turns OpenSSL's DER signature into the fixed-length r‖s form through
 * derToJoseECDSA. Key and signing errors leave as TrelvoError::dpopUnavailable through fail.
 */
#include "TrelvoAccount/client/DPoPSigner.h"

#include "TrelvoAccount/client/Base64Url.h"
#include "TrelvoAccount/client/KeychainStorage.h"
#include "TrelvoAccount/client/SecureRandom.h"
#include "platform/linux/SystemClock.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace trelvo {

namespace {

// Lets Pkey free the OpenSSL key on any exit, including the stack unwinding that follows a throw
// from fail.
struct PkeyDeleter {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};

// Every key and signing error leaves through this throw; only the reason text tells the failure
// points apart.
[[noreturn]] void fail(const char *reason)
{
    throw TrelvoError::dpopUnavailable(QString::fromLatin1(reason));
}

bool isP256(EVP_PKEY *key)
{
    // Anything other than an EC key, or a key whose group name cannot be read, counts as not
    // P-256.
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC)
        return false;
    char group[64] = {};
    size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1)
        return false;
    return QByteArray(group, static_cast<qsizetype>(length)) == "prime256v1";
}

Pkey generateKey()
{
    // A null result on failure is turned into key_create_failed by the callers.
    return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
}

/// The JWK of the key's uncompressed public point (0x04 ‖ X ‖ Y).
DPoPSigner::JWK publicJwkOf(EVP_PKEY *key)
{
    unsigned char point[80] = {};
    size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point, &length) != 1)
        fail("public_key_export_failed");
    // A P-256 uncompressed point is 65 bytes: the 0x04 tag, then 32 bytes of X and 32 bytes of Y,
    // which is why X is read from offset 1 and Y from offset 33.
    if (length != 65 || point[0] != 0x04)
        fail("public_key_format");
    const auto *bytes = reinterpret_cast<const char *>(point);
    return {
        { QStringLiteral("kty"), QStringLiteral("EC") },
        { QStringLiteral("crv"), QStringLiteral("P-256") },
        { QStringLiteral("x"), Base64Url::encode(QByteArray(bytes + 1, 32)) },
        { QStringLiteral("y"), Base64Url::encode(QByteArray(bytes + 33, 32)) },
    };
}

/// Decodes a stored PKCS#8 key; anything that is not a P-256 private key counts as no key.
Pkey loadKey(const QByteArray &data)
{
    // An empty read and an unparsable or wrong-curve blob fail the same way, which sends the
    // constructor on to creating a key.
    if (data.isEmpty())
        fail("no_existing_key");
    const auto *cursor = reinterpret_cast<const unsigned char *>(data.constData());
    // d2i_AutoPrivateKey works out the key type from the DER itself.
    Pkey key(d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(data.size())));
    if (!key || !isP256(key.get()))
        fail("no_existing_key");
    return key;
}

/// Makes a key and stores it; a key that cannot be stored is not a device key.
Pkey createKey(TrelvoAccountDataStorage &store)
{
    Pkey key = generateKey();
    if (!key)
        fail("key_create_failed");
    // Stored as PKCS#8 DER.
    PKCS8_PRIV_KEY_INFO *info = EVP_PKEY2PKCS8(key.get());
    if (!info)
        fail("key_create_failed");
    unsigned char *buffer = nullptr;
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info, &buffer);
    // The PKCS8 structure is freed before the length check, so it is released on both exit paths.
    PKCS8_PRIV_KEY_INFO_free(info);
    if (length <= 0)
        fail("key_create_failed");
    const QByteArray der(reinterpret_cast<const char *>(buffer), length);
    // The buffer holds private key bytes, so it is zeroed as it is freed once they have been
    // copied into der.
    OPENSSL_clear_free(buffer, static_cast<size_t>(length));
    // A store write that throws is reported as key_create_failed, so the constructor falls back to
    // an in-memory key instead of keeping one it could not store.
    try {
        store.setData(der, DPoPSigner::keyTag);
    } catch (const TrelvoError &) {
        fail("key_create_failed");
    }
    return key;
}

QByteArray compactJson(const QJsonObject &object)
{
    // Compact output sorts keys at every level and leaves "/" unescaped.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

// Keeps the OpenSSL type out of the header. Once construction finishes, pkey is always set,
// because every path either assigns a key or throws.
struct DPoPSigner::Key {
    Pkey pkey;
};

DPoPSigner::DPoPSigner()
    : DPoPSigner(std::make_shared<KeychainStorage>(KeychainStorage::withService(keyTag)))
{ }

DPoPSigner::DPoPSigner(std::shared_ptr<TrelvoAccountDataStorage> keyStore, const quorvane::platform::Clock *clock)
    : m_key(std::make_unique<Key>())
    , m_keyStore(keyStore)
    , m_clock(clock)
{
    // Without an injected clock the signer owns a system clock and points m_clock at it, so the
    // pointer is valid for the signer's whole life.
    if (!m_clock) {
        m_ownedClock = std::make_unique<quorvane::platform::SystemClock>();
        m_clock = m_ownedClock.get();
    }
    const auto useKeyInMemory = [this]() {
        m_key->pkey = generateKey();
        if (!m_key->pkey)
            fail("key_create_failed");
        m_publicJWK = publicJwkOf(m_key->pkey.get());
        m_backend = Backend::ephemeralCryptoKit;
    };
    // Stored key, else a new stored key, else a key in memory; the first two failures are dropped.
    // A store that could not be read (locked, not answering) may still hold this device's key:
    // writing a new one would replace it for good, so this run signs with a key in memory instead.
    const StorageReadResult stored = keyStore->readData(keyTag);
    if (stored.isFailure()) {
        useKeyInMemory();
    } else {
        // A readable store with no key or a bad key goes on to createKey. A new key that cannot be
        // stored falls through to the in-memory key, and backend() then reports
        // ephemeralCryptoKit.
        try {
            m_key->pkey = loadKey(stored.data());
            m_publicJWK = publicJwkOf(m_key->pkey.get());
            m_backend = Backend::softwareKeychain;
        } catch (const TrelvoError &) {
            try {
                m_key->pkey = createKey(*keyStore);
                m_publicJWK = publicJwkOf(m_key->pkey.get());
                m_backend = Backend::softwareKeychain;
            } catch (const TrelvoError &) {
                useKeyInMemory();
            }
        }
    }
    // Computed once from whichever key was chosen, so it matches the JWK embedded in every proof.
    m_jktThumbprint = jwkThumbprint(m_publicJWK);
}

DPoPSigner::~DPoPSigner() = default;

std::optional<TrelvoError> DPoPSigner::removeStoredKey() const
{
    return m_keyStore->removeData(keyTag);
}

QString DPoPSigner::jwkThumbprint(const JWK &jwk)
{
    // Members are written in the fixed order crv, kty, x, y with no whitespace, e.g.
    // {"crv":"P-256","kty":"EC","x":"…","y":"…"}, so the hashed text is the same whatever the map
    // holds; a missing member is left out.
    QStringList members;
    for (const char *name : { "crv", "kty", "x", "y" }) {
        const auto it = jwk.constFind(QString::fromLatin1(name));
        if (it != jwk.constEnd())
            members.append(QStringLiteral("\"%1\":\"%2\"").arg(QString::fromLatin1(name), *it));
    }
    const QByteArray canonical = (QLatin1Char('{') + members.join(QLatin1Char(',')) + QLatin1Char('}')).toUtf8();
    return Base64Url::encode(QCryptographicHash::hash(canonical, QCryptographicHash::Sha256));
}

QByteArray DPoPSigner::derToJoseECDSA(const QByteArray &der, int componentLength)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(der.constData());
    const qsizetype size = der.size();
    // The input needs at least a SEQUENCE tag, a length byte and some content. A long-form length
    // byte (high bit set) is followed by as many length bytes as its low 7 bits give; these are
    // skipped, e.g. 0x30 0x81 … starts at offset 3, because each INTEGER is bounds-checked on its
    // own.
    if (size <= 2 || bytes[0] != 0x30)
        fail("der_not_sequence");
    qsizetype offset = 2;
    if (bytes[1] & 0x80)
        offset += bytes[1] & 0x7f;
    if (offset >= size)
        fail("der_not_sequence");

    const auto readInteger = [&]() -> QByteArray {
        if (offset >= size || bytes[offset] != 0x02)
            fail("der_not_integer");
        ++offset;
        if (offset >= size)
            fail("der_not_integer");
        // A short-form length is the byte itself. The long form reads 1 to 4 following bytes, e.g.
        // 0x81 0x21 gives 33.
        qsizetype length = bytes[offset++];
        if (length & 0x80) {
            const int count = static_cast<int>(length & 0x7f);
            if (count == 0 || count > 4 || offset + count > size)
                fail("der_not_integer");
            length = 0;
            for (int i = 0; i < count; ++i)
                length = (length << 8) | bytes[offset++];
        }
        if (length > size - offset)
            fail("der_not_integer");
        QByteArray value(reinterpret_cast<const char *>(bytes + offset), length);
        offset += length;
        // DER adds a leading zero byte when the top bit is set, so a 33-byte r is trimmed to 32. A
        // shorter value is left-padded with zeros, e.g. a 31-byte s gets one zero byte in front.
        while (value.size() > componentLength && value.front() == '\0')
            value.remove(0, 1);
        // A value that is still too long cannot be a component of this curve.
        if (value.size() > componentLength)
            fail("der_not_integer");
        return QByteArray(componentLength - value.size(), '\0') + value;
    };
    const QByteArray r = readInteger();
    const QByteArray s = readInteger();
    // ES256 in JOSE expects the plain concatenation r‖s rather than DER.
    return r + s;
}

QByteArray DPoPSigner::sign(const QByteArray &data) const
{
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, m_key->pkey.get()) != 1)
        fail("sign_failed");
    const auto *input = reinterpret_cast<const unsigned char *>(data.constData());
    size_t length = 0;
    // The first call, with a null buffer, only asks for the maximum signature size. The second
    // call writes the signature and may lower length, hence the truncate.
    if (EVP_DigestSign(ctx.get(), nullptr, &length, input, static_cast<size_t>(data.size())) != 1 || length == 0)
        fail("sign_failed");
    QByteArray der(static_cast<qsizetype>(length), Qt::Uninitialized);
    if (EVP_DigestSign(
            ctx.get(), reinterpret_cast<unsigned char *>(der.data()), &length, input, static_cast<size_t>(data.size()))
        != 1)
        fail("sign_failed");
    der.truncate(static_cast<qsizetype>(length));
    // 32 bytes per component is the P-256 size, giving the 64-byte raw signature.
    return derToJoseECDSA(der, 32);
}

QString DPoPSigner::generateProof(const QUrl &htu, const QString &htm, const std::optional<QString> &accessToken) const
{
    // If the adjusted URL is invalid, the full original text, query and fragment included, becomes
    // htu.
    const QUrl target = htu.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    const QString targetText
        = target.isValid() ? target.toString(QUrl::FullyEncoded) : htu.toString(QUrl::FullyEncoded);

    QJsonObject jwk;
    for (auto it = m_publicJWK.constBegin(); it != m_publicJWK.constEnd(); ++it)
        jwk.insert(it.key(), it.value());
    const QJsonObject header {
        { QStringLiteral("typ"), QStringLiteral("dpop+jwt") },
        { QStringLiteral("alg"), QStringLiteral("ES256") },
        { QStringLiteral("jwk"), jwk },
    };
    // iat is whole seconds since the epoch, taken from m_clock.
    const qint64 issuedAt = std::chrono::duration_cast<std::chrono::seconds>(m_clock->now().time_since_epoch()).count();
    QJsonObject claims {
        { QStringLiteral("htm"), htm.toUpper() },
        { QStringLiteral("htu"), targetText },
        { QStringLiteral("iat"), issuedAt },
        { QStringLiteral("jti"), SecureRandom::urlSafeString(16) },
    };
    // ath is the base64url SHA-256 of the token's UTF-8 bytes; a proof made without a token
    // carries no ath.
    if (accessToken) {
        claims.insert(QStringLiteral("ath"),
            Base64Url::encode(QCryptographicHash::hash(accessToken->toUtf8(), QCryptographicHash::Sha256)));
    }
    // The signed text is base64url(header) "." base64url(claims), in exactly the compact JSON
    // bytes; the signature becomes the third part.
    const QString signingInput
        = Base64Url::encode(compactJson(header)) + QLatin1Char('.') + Base64Url::encode(compactJson(claims));
    return signingInput + QLatin1Char('.') + Base64Url::encode(sign(signingInput.toUtf8()));
}

} // namespace trelvo
