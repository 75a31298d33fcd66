#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace quorvane::test {

/// Makes update feeds the way the release tooling does: an Ed25519 key pair, and envelopes
/// {"feed": base64(list), "signature": base64(signature of list)} around a release list.
class TestFeedSigner
{
public:
    TestFeedSigner();
    ~TestFeedSigner();
    TestFeedSigner(const TestFeedSigner &) = delete;
    TestFeedSigner &operator=(const TestFeedSigner &) = delete;

    /// The public key as it goes into the build: base64 of its 32 raw bytes.
    [[nodiscard]] QString publicKeyBase64() const;
    [[nodiscard]] QByteArray publicKey() const;
    [[nodiscard]] QByteArray sign(const QByteArray &message) const;

    /// {"releases": releases} as compact JSON.
    [[nodiscard]] static QByteArray releaseList(const QJsonArray &releases);
    /// One release entry; an empty channel is left out.
    [[nodiscard]] static QJsonObject release(const QString &version, const QString &channel = {},
        const QString &url = QStringLiteral("https://quorvane.app/download"));
    /// A signed envelope around `list`.
    [[nodiscard]] QByteArray envelope(const QByteArray &list) const;
    /// An envelope around `list` with `signature` (any bytes) in place of the real one.
    [[nodiscard]] static QByteArray envelope(const QByteArray &list, const QByteArray &signature);

private:
    void *m_key = nullptr; // EVP_PKEY
};

} // namespace quorvane::test
