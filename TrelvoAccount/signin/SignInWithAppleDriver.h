#pragma once

#include "TrelvoAccount/client/TrelvoConfig.h"
#include "platform/AppleIdAuthorization.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class QWindow;

namespace trelvo {

/// Runs the native Sign in with Apple sheet over a window and returns what the Apple ID
/// authorisation yields. One driver serves one attempt. It makes no request, stores and logs
/// nothing.
class SignInWithAppleDriver
{
public:
    struct AppleAuthorization {
        QString authorizationCode;
        std::optional<QString> identityToken;
        QString userIdentifier;
        std::optional<QString> givenName;
        std::optional<QString> familyName;
        std::optional<QString> email;

        friend bool operator==(const AppleAuthorization &, const AppleAuthorization &) = default;
    };

    /// `sheet` must outlive the driver.
    SignInWithAppleDriver(TrelvoConfig config, quorvane::platform::AppleIdAuthorization &sheet);

    /// Asks for the full name and the e-mail (in that order), with no nonce and no state. Throws
    /// TrelvoError: `authorizationCancelled` when the user dismissed the sheet, otherwise
    /// `authorizationFailed`. There is no time-out.
    QCoro::Task<AppleAuthorization> authorize(QWindow *window);

private:
    TrelvoConfig m_config;
    quorvane::platform::AppleIdAuthorization &m_sheet;
};

} // namespace trelvo
