#pragma once

#include "tests/support/FakeHttpServer.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <mutex>
#include <optional>

namespace quorvane::test {

class FakeIdentityService;

/// A loopback stand-in for the OpenID Connect authority. It serves the discovery document at
/// "/.well-known/openid-configuration" and "/authorize", which checks the request's parameters
/// (response type "code", client id, redirect, scope, 43-character state and nonce, an S256
/// challenge), issues a one-time code, tells the identity service which challenge and redirect
/// that code was issued for, and answers 302 to the redirect with "code" and "state".
class FakeAuthority
{
public:
    struct Authorization {
        QMap<QString, QString> query;
        QString code;
    };

    /// `identity`, when given, learns every code issued (it must outlive the authority).
    explicit FakeAuthority(FakeIdentityService *identity = nullptr);

    /// The issuer: the server's base address.
    [[nodiscard]] QUrl issuer() const { return m_server.baseUrl(); }
    [[nodiscard]] QList<Authorization> authorizations() const;
    [[nodiscard]] FakeHttpServer &server() { return m_server; }

    /// The next authorisations answer the redirect with this "error" instead of a code.
    void setRedirectError(std::optional<QString> error);
    /// The "issuer" the discovery document names (default: the real one).
    void setAdvertisedIssuer(std::optional<QString> issuer);

private:
    FakeReply discovery();
    FakeReply authorize(const RecordedRequest &request);

    FakeIdentityService *m_identity;
    mutable std::mutex m_lock;
    QList<Authorization> m_authorizations;
    std::optional<QString> m_redirectError;
    std::optional<QString> m_advertisedIssuer;
    int m_issued = 0;
    FakeHttpServer m_server;
};

} // namespace quorvane::test
