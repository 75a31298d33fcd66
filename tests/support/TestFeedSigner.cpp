/*
 * Signs release lists with a fresh Ed25519 key made for each object, held as void* and cast back
 * by keyOf. The constructor generates the key and the destructor frees it. publicKey exports its
 * 32 raw bytes, and sign produces a 64-byte signature over the whole message. The static helpers
 * build the compact JSON release list and the envelope carrying list and signature in base64, and
 * envelope(list) signs and wraps in one step.
 */
#include "tests/support/TestFeedSigner.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/evp.h>

#include <stdexcept>

namespace quorvane::test {

namespace {

EVP_PKEY *keyOf(void *key)
{
    return static_cast<EVP_PKEY *>(key);
}

} // namespace

TestFeedSigner::TestFeedSigner()
    : m_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"))
{
    if (!m_key)
        throw std::runtime_error("TestFeedSigner: cannot create a key");
}

TestFeedSigner::~TestFeedSigner()
{
    EVP_PKEY_free(keyOf(m_key));
}

QByteArray TestFeedSigner::publicKey() const
{
    // Ed25519 public keys are 32 bytes; size is passed in as the buffer length and set to the
    // bytes written.
    QByteArray raw(32, '\0');
    size_t size = size_t(raw.size());
    EVP_PKEY_get_raw_public_key(keyOf(m_key), reinterpret_cast<unsigned char *>(raw.data()), &size);
    return raw;
}

QString TestFeedSigner::publicKeyBase64() const
{
    return QString::fromLatin1(publicKey().toBase64());
}

QByteArray TestFeedSigner::sign(const QByteArray &message) const
{
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    QByteArray signature(64, '\0');
    size_t size = size_t(signature.size());
    // Ed25519 signs in one shot with no separate digest, so the digest argument is null. The &&
    // stops at the first failing call, and the context is freed either way before any throw.
    const bool ok = EVP_DigestSignInit(context, nullptr, nullptr, nullptr, keyOf(m_key)) == 1
        && EVP_DigestSign(context, reinterpret_cast<unsigned char *>(signature.data()), &size,
               reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()))
            == 1;
    EVP_MD_CTX_free(context);
    if (!ok)
        throw std::runtime_error("TestFeedSigner: cannot sign");
    return signature;
}

QByteArray TestFeedSigner::releaseList(const QJsonArray &releases)
{
    // Compact output keeps the signed bytes free of whitespace, so they match what is later
    // base64-encoded.
    return QJsonDocument(QJsonObject { { QStringLiteral("releases"), releases } }).toJson(QJsonDocument::Compact);
}

QJsonObject TestFeedSigner::release(const QString &version, const QString &channel, const QString &url)
{
    QJsonObject entry { { QStringLiteral("version"), version }, { QStringLiteral("url"), url },
        { QStringLiteral("notes"), QStringLiteral("Notes for %1").arg(version) } };
    if (!channel.isEmpty())
        entry.insert(QStringLiteral("channel"), channel);
    return entry;
}

QByteArray TestFeedSigner::envelope(const QByteArray &list) const
{
    return envelope(list, sign(list));
}

QByteArray TestFeedSigner::envelope(const QByteArray &list, const QByteArray &signature)
{
    // Both fields are base64 text, so arbitrary signature bytes fit in JSON strings.
    return QJsonDocument(QJsonObject { { QStringLiteral("feed"), QString::fromLatin1(list.toBase64()) },
                             { QStringLiteral("signature"), QString::fromLatin1(signature.toBase64()) } })
        .toJson(QJsonDocument::Compact);
}

} // namespace quorvane::test
