#pragma once

#include "TrelvoAccount/client/TrelvoAccountDataStorage.h"
#include "platform/Clock.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace trelvo {

/// Holds the device-bound P-256 key and makes DPoP proofs (compact JWS, ES256) with it.
///
/// The key is kept as a PKCS#8 secret in the Secret Service under one fixed tag, shared by every
/// signer of the user and replaced only when the app is reset, so the thumbprint stays the same
/// across launches, sign-ins and sign-outs. There is no hardware key store here; when the key
/// cannot be loaded or stored, an in-memory key serves for the life of the signer. After
/// construction the signer never changes and may sign from several threads at once.
class DPoPSigner
{
public:
    enum class Backend { secureEnclave, softwareKeychain, ephemeralCryptoKit };
    using JWK = QMap<QString, QString>;

    /// The application tag and Secret Service name of the device key.
    static inline const QString keyTag = QStringLiteral("dev.trelvo.account.dpop.privatekey");

    /// The device key in the user's Secret Service.
    DPoPSigner();
    /// The key in `keyStore` under `keyTag`. `clock` (for "iat") must outlive the signer; none
    /// means the system clock. Throws TrelvoError::dpopUnavailable when no thumbprint can be made.
    explicit DPoPSigner(
        std::shared_ptr<TrelvoAccountDataStorage> keyStore, const quorvane::platform::Clock *clock = nullptr);
    virtual ~DPoPSigner();
    DPoPSigner(const DPoPSigner &) = delete;
    DPoPSigner &operator=(const DPoPSigner &) = delete;

    [[nodiscard]] Backend backend() const { return m_backend; }
    /// {"kty": "EC", "crv": "P-256", "x", "y"}.
    [[nodiscard]] const JWK &publicJWK() const { return m_publicJWK; }
    [[nodiscard]] const QString &jktThumbprint() const { return m_jktThumbprint; }

    /// Deletes the device key from the store it came from (or was meant for). This signer keeps
    /// signing with the key it holds; the next signer made over the store makes a new key.
    [[nodiscard]] std::optional<TrelvoError> removeStoredKey() const;

    /// A proof for `htm` on `htu` (query and fragment dropped), bound to `accessToken` when given.
    /// Throws TrelvoError::dpopUnavailable when signing fails.
    [[nodiscard]] virtual QString generateProof(
        const QUrl &htu, const QString &htm, const std::optional<QString> &accessToken = std::nullopt) const;

    /// RFC 7638 thumbprint: SHA-256 of {"crv","kty","x","y"} in that order, base64url.
    [[nodiscard]] static QString jwkThumbprint(const JWK &jwk);
    /// A DER ECDSA signature (SEQUENCE of two INTEGERs) as raw r‖s of `componentLength` bytes
    /// each. Every length is checked against the input; a malformed structure throws
    /// dpopUnavailable("der_not_sequence") or dpopUnavailable("der_not_integer").
    [[nodiscard]] static QByteArray derToJoseECDSA(const QByteArray &der, int componentLength);

    /// ECDSA P-256 / SHA-256 over `data`, raw 64-byte form.
    [[nodiscard]] QByteArray sign(const QByteArray &data) const;

private:
    struct Key;
    std::unique_ptr<Key> m_key;
    std::shared_ptr<TrelvoAccountDataStorage> m_keyStore;
    Backend m_backend = Backend::ephemeralCryptoKit;
    JWK m_publicJWK;
    QString m_jktThumbprint;
    const quorvane::platform::Clock *m_clock = nullptr;
    std::unique_ptr<quorvane::platform::Clock> m_ownedClock;
};

} // namespace trelvo
