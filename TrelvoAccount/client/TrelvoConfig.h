#pragma once

#include "TrelvoAccount/client/AuthScheme.h"
#include "TrelvoAccount/client/HttpTransport.h"
#include "TrelvoAccount/client/TrelvoLogger.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace trelvo {

/// The account library's configuration, built once by the host app. Copies are independent
/// (the transport is shared).
struct TrelvoConfig {
    QUrl authorityURL;
    /// The identity service's root address; every request path is resolved against it.
    QUrl identityURL;
    QString appSlug;
    QString clientID;
    QString clientVersion;
    QString libVersion;
    QUrl redirectURI;
    AuthScheme preferredScheme = AuthScheme::systemBrowser;
    std::optional<QString> keychainAccessGroup;
    QStringList scopes;
    /// Carries every identity-service request.
    std::shared_ptr<HttpTransport> urlSession;
    /// Absent: the library logs nothing.
    TrelvoLogger logger;
    std::optional<QString> installID;

    /// This record when `installID` is present (an empty text counts as present); otherwise a
    /// copy whose install id is the keychain's (`TrelvoInstallMetrics` for `appSlug`).
    [[nodiscard]] TrelvoConfig withAutoInstallID() const;
};

} // namespace trelvo
