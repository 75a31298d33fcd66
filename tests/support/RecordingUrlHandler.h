#pragma once

#include <QDesktopServices>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

namespace quorvane::test {

/// Takes what QDesktopServices::openUrl opens for `scheme` while it lives, in place of the
/// desktop's opener, and hands each address to `onOpen`.
class RecordingUrlHandler : public QObject
{
    Q_OBJECT
public:
    RecordingUrlHandler(QString scheme, std::function<void(const QUrl &)> onOpen)
        : m_scheme(std::move(scheme))
        , m_onOpen(std::move(onOpen))
    {
        QDesktopServices::setUrlHandler(m_scheme, this, "open");
    }
    ~RecordingUrlHandler() override { QDesktopServices::unsetUrlHandler(m_scheme); }

public Q_SLOTS:
    void open(const QUrl &url) { m_onOpen(url); }

private:
    QString m_scheme;
    std::function<void(const QUrl &)> m_onOpen;
};

} // namespace quorvane::test
