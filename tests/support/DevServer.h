#pragma once

#include "tests/support/FakeAuthority.h"
#include "tests/support/FakeIdentityService.h"
#include "tests/support/FakeProductApi.h"
#include "tests/support/LoopbackRouter.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

namespace quorvane::test {

/// The maker's services on one loopback address, for running the app on one machine without
/// them: the identity service, the sign-in authority and the product API fakes behind a router.
/// A browser sign-in is answered at once (no password page) with a redirect to the app's
/// "quorvane://auth/callback"; the product API accepts whichever session the identity service
/// handed out last, transcribes every clip to the same text and starts with a few records, as if
/// another device had synchronised them. State lives in memory only. Runs on the creating
/// thread's event loop.
class DevServer
{
public:
    static inline const QString defaultTranscript = QStringLiteral("Hello from the development server.");

    /// Listens on 127.0.0.1:`port` (0: one the system picks); throws std::runtime_error when it cannot.
    explicit DevServer(quint16 port = 0);

    /// "http://127.0.0.1:<port>": every service's base address.
    [[nodiscard]] QUrl baseUrl() const { return m_router.baseUrl(); }
    /// The environment that points the app at this server, as name and value pairs.
    [[nodiscard]] QList<QPair<QString, QString>> environment() const;

    [[nodiscard]] FakeIdentityService &identity() { return m_identity; }
    [[nodiscard]] FakeAuthority &authority() { return m_authority; }
    [[nodiscard]] FakeProductApi &productApi() { return m_productApi; }
    [[nodiscard]] LoopbackRouter &router() { return m_router; }

private:
    void acceptOnly(const QString &tas);

    FakeIdentityService m_identity;
    FakeAuthority m_authority { &m_identity };
    FakeProductApi m_productApi;
    LoopbackRouter m_router;
    QString m_acceptedTas;
};

} // namespace quorvane::test
