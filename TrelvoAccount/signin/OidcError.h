#pragma once

#include <QString>

#include <exception>

namespace trelvo {

/// A failure of the OpenID Connect client, named by a domain and a code as platform errors are,
/// with a description that never carries text taken from the redirect or the authority beyond a
/// checked OAuth error code.
class OidcError : public std::exception
{
public:
    /// The client's own failures.
    static inline const QString generalDomain = QStringLiteral("dev.trelvo.account.oidc.general");
    /// Errors the authority reported in the redirect ("error" parameter).
    static inline const QString oauthDomain = QStringLiteral("dev.trelvo.account.oidc.oauth");

    enum GeneralCode {
        invalidDiscoveryDocument = -2,
        userCanceledAuthorizationFlow = -3,
        programCanceledAuthorizationFlow = -4,
        networkError = -5,
        serverError = -6,
        browserOpenError = -10,
        stateMismatch = -11,
        malformedRedirect = -12,
        issuerMismatch = -13,
    };
    /// The one code of the OAuth domain: the text of the "error" parameter is in the description.
    static constexpr int oauthAuthorizationError = -2;

    OidcError(QString domain, int code, QString description);

    [[nodiscard]] static OidcError general(GeneralCode code, const QString &description);
    [[nodiscard]] static OidcError cancelled();

    [[nodiscard]] const QString &domain() const { return m_domain; }
    [[nodiscard]] int code() const { return m_code; }
    [[nodiscard]] const QString &description() const { return m_description; }
    [[nodiscard]] bool isUserCancel() const
    {
        return m_domain == generalDomain && m_code == userCanceledAuthorizationFlow;
    }
    [[nodiscard]] const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_domain;
    int m_code;
    QString m_description;
    QByteArray m_what;
};

} // namespace trelvo
