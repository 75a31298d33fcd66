#pragma once

#include "TrelvoAccount/client/TrelvoError.h"

#include <QByteArray>
#include <QString>

#include <exception>

namespace quorvane {

/// The failures of the app's browser sign-in (`AccountSessionService::signIn`). Callers tell a
/// cancellation apart by comparing with `authCancelled()` and show no message for it.
class AuthError : public std::exception
{
public:
    enum class Kind { unavailable, authCancelled, custom };

    /// No account library attached, or no window to anchor the sign-in.
    [[nodiscard]] static AuthError unavailable();
    [[nodiscard]] static AuthError authCancelled();
    /// Any other failure of the account library, with its user-facing text.
    [[nodiscard]] static AuthError custom(QString text);

    [[nodiscard]] Kind kind() const { return m_kind; }
    /// The user-facing text.
    [[nodiscard]] QString errorDescription() const;
    [[nodiscard]] const char *what() const noexcept override { return m_what.constData(); }

    /// A library error as its case name and values, for analytics reasons and logs:
    /// `serverError(status: 500, code: "invalid_grant")`, `networkUnavailable`.
    [[nodiscard]] static QString rendering(const trelvo::TrelvoError &error);

    friend bool operator==(const AuthError &a, const AuthError &b)
    {
        return a.m_kind == b.m_kind && a.m_text == b.m_text;
    }

private:
    AuthError(Kind kind, QString text);

    Kind m_kind;
    QString m_text;
    QByteArray m_what;
};

} // namespace quorvane
