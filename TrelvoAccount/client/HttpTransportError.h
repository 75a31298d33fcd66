#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace trelvo {

/// A request that got no HTTP reply: no connection, time-out, TLS failure, aborted load.
/// `domain` and `code` name the failure for logs; `isUrlLoadingError` marks failures of the
/// URL loading layer itself (every failure of the network transport is one).
class HttpTransportError : public std::exception
{
public:
    HttpTransportError(QString domain, int code, bool isUrlLoadingError, QString message)
        : m_domain(std::move(domain))
        , m_code(code)
        , m_isUrlLoadingError(isUrlLoadingError)
        , m_message(std::move(message))
        , m_what(m_message.toUtf8())
    { }

    [[nodiscard]] const QString &domain() const { return m_domain; }
    [[nodiscard]] int code() const { return m_code; }
    [[nodiscard]] bool isUrlLoadingError() const { return m_isUrlLoadingError; }
    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_domain;
    int m_code;
    bool m_isUrlLoadingError;
    QString m_message;
    QByteArray m_what;
};

} // namespace trelvo
