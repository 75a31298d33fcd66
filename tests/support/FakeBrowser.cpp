/*
 * Implements UrlOpener by recording web addresses and, when follows is set, fetching them with
 * manual redirects, so each reply's Location header is recorded and handed to onRedirect.
 */
#include "tests/support/FakeBrowser.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace quorvane::test {

FakeBrowser::FakeBrowser(QObject *parent)
    : QObject(parent)
{ }

bool FakeBrowser::open(const QUrl &url)
{
    // Refused addresses return false and are not recorded.
    if (!opens || !isWebAddress(url))
        return false;
    m_opened.append(url);
    if (follows)
        load(url);
    return true;
}

void FakeBrowser::followLast()
{
    if (!m_opened.isEmpty())
        load(m_opened.last());
}

void FakeBrowser::load(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = m_network.get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // Deletion is deferred because the reply is still emitting finished; a reply without
        // Location records nothing.
        reply->deleteLater();
        const QByteArray location = reply->rawHeader("Location");
        if (location.isEmpty())
            return;
        const QUrl redirect = QUrl::fromEncoded(location, QUrl::StrictMode);
        m_redirects.append(redirect);
        if (onRedirect)
            onRedirect(redirect);
    });
}

} // namespace quorvane::test
