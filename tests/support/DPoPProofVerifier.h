#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace quorvane::test {

/// Checks a DPoP proof the way a service would, independently of the code that made it: the
/// JWS layout, the header, the ES256 signature against the public key rebuilt from the JWK's x
/// and y with OpenSSL, and the "htm", "htu" and "ath" claims.
struct DPoPProofCheck {
    bool valid = false;
    QString problem;
    QByteArray headerBytes;
    QByteArray claimsBytes;
    QJsonObject header;
    QJsonObject claims;
    QByteArray signature; // raw r‖s
};

[[nodiscard]] DPoPProofCheck verifyDPoPProof(
    const QByteArray &proof, const QString &method, const QString &url, const std::optional<QString> &accessToken);

/// Verifies a raw r‖s ES256 signature over `data` with the P-256 key 0x04‖x‖y.
[[nodiscard]] bool verifyES256(
    const QByteArray &x, const QByteArray &y, const QByteArray &data, const QByteArray &rawSignature);

} // namespace quorvane::test
