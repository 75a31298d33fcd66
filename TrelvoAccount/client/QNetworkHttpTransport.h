#pragma once

#include "TrelvoAccount/client/HttpTransport.h"

#include <QPointer>

class QNetworkAccessManager;

namespace trelvo {

/// The HTTP transport over a QNetworkAccessManager, used on that manager's thread. Redirects are
/// followed only within the same origin, so credentials never travel to another host, and TLS
/// errors are never ignored.
class QNetworkHttpTransport : public HttpTransport
{
public:
    explicit QNetworkHttpTransport(QNetworkAccessManager *manager);

    QCoro::Task<SendResult> send(HttpRequest request, CancellationToken token) override;

private:
    QPointer<QNetworkAccessManager> m_manager;
};

} // namespace trelvo
