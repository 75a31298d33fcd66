#pragma once

#include "platform/UrlOpener.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>

#include <functional>

namespace quorvane::test {

/// Stands in for the user's default browser: it loads each address it is asked to open
/// (without following redirects, on the event loop) and hands the redirect's `Location` to
/// `onRedirect`, as the desktop hands the app its own URL. With `opens` false it refuses to
/// open anything; with `follows` false it only records, and `followLast()` loads later.
class FakeBrowser : public QObject, public platform::UrlOpener
{
    Q_OBJECT
public:
    explicit FakeBrowser(QObject *parent = nullptr);

    bool open(const QUrl &url) override;
    /// Loads the last address opened and hands its redirect on.
    void followLast();

    [[nodiscard]] const QList<QUrl> &opened() const { return m_opened; }
    /// The redirects handed on, in order.
    [[nodiscard]] const QList<QUrl> &redirects() const { return m_redirects; }

    bool opens = true;
    bool follows = true;
    std::function<void(const QUrl &)> onRedirect;

private:
    void load(const QUrl &url);

    QNetworkAccessManager m_network;
    QList<QUrl> m_opened;
    QList<QUrl> m_redirects;
};

} // namespace quorvane::test
