#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

class QWindow;

namespace quorvane::platform {

/// The system's native Sign in with Apple sheet: one authorisation request for an Apple ID,
/// shown over a window of the app, ending in a credential or an error.
class AppleIdAuthorization
{
public:
    enum class Scope { fullName, email };

    struct NameComponents {
        std::optional<QString> givenName;
        std::optional<QString> familyName;
    };
    /// What the sheet hands back for an Apple ID. The byte fields are as the system gives them.
    struct Credential {
        std::optional<QByteArray> authorizationCode;
        std::optional<QByteArray> identityToken;
        QString user;
        std::optional<NameComponents> fullName;
        std::optional<QString> email;
    };
    /// A credential of another kind (a saved password, say).
    struct OtherCredential {
    };
    struct Error {
        QString domain;
        int code = 0;
        QString description;
    };
    /// The system's error code for a request the user dismissed.
    static constexpr int canceledCode = 1001;

    using Outcome = std::variant<Credential, OtherCredential, Error>;
    /// Called on the main thread; a platform may call it more than once.
    using Completion = std::function<void(const Outcome &)>;

    virtual ~AppleIdAuthorization() = default;

    /// Whether this system has the native sheet at all.
    [[nodiscard]] virtual bool isAvailable() const = 0;
    /// Shows the sheet for `scopes` over `anchor` and reports through `completion`. There is
    /// no time-out and no way to cancel: the sheet stays until the user completes or dismisses it.
    virtual void perform(QWindow *anchor, const QList<Scope> &scopes, Completion completion) = 0;
};

} // namespace quorvane::platform
