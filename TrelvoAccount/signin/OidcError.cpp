/*
 * Builds OidcError values. m_what keeps the UTF-8 description so that what() returns a pointer
 * that lives as long as the error.
 */
#include "TrelvoAccount/signin/OidcError.h"

namespace trelvo {

OidcError::OidcError(QString domain, int code, QString description)
    : m_domain(std::move(domain))
    , m_code(code)
    , m_description(std::move(description))
    , m_what(m_description.toUtf8())
{ }

OidcError OidcError::general(GeneralCode code, const QString &description)
{
    return OidcError(generalDomain, code, description);
}

OidcError OidcError::cancelled()
{
    // Uses the one general code that isUserCancel accepts.
    return general(userCanceledAuthorizationFlow, QStringLiteral("Authorization flow was cancelled."));
}

} // namespace trelvo
