#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QString>

#include <exception>

namespace quorvane::platform {

/// A request that got no complete HTTP reply: no connection, time-out, a connection lost before
/// the reply's end, a TLS failure, a cancelled load, a refused redirect, a reply too large to read,
/// or credentials refused for an untrusted address. `kind` is the one classification every client
/// maps from; `domain` and `code` name the failure for logs (the layer uses Qt's network error
/// numbers, domain "QNetworkReply"), and `isUrlLoadingError` marks failures of the URL loading
/// layer itself (every failure of the HTTP layer is one).
class HttpTransportError : public std::exception
{
public:
    enum class Kind {
        cannotConnect,
        timedOut,
        connectionLost,
        secureConnectionFailed,
        cancelled,
        redirectRefused,
        replyTooLarge,
        untrustedTransport,
        invalidRequest,
        other,
    };

    /// A failure of the HTTP layer, with the network error number that names it.
    HttpTransportError(Kind kind, QNetworkReply::NetworkError code, QString message)
        : HttpTransportError(QStringLiteral("QNetworkReply"), static_cast<int>(code), true, std::move(message))
    {
        m_kind = kind;
    }

    /// A failure named by another domain (kind `other`).
    HttpTransportError(QString domain, int code, bool isUrlLoadingError, QString message)
        : m_domain(std::move(domain))
        , m_code(code)
        , m_isUrlLoadingError(isUrlLoadingError)
        , m_message(std::move(message))
        , m_what(m_message.toUtf8())
    { }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const QString &domain() const { return m_domain; }
    [[nodiscard]] int code() const { return m_code; }
    /// The code as a Qt network error; `UnknownNetworkError` for codes of another domain.
    [[nodiscard]] QNetworkReply::NetworkError networkError() const
    {
        return m_domain == QLatin1String("QNetworkReply") ? static_cast<QNetworkReply::NetworkError>(m_code)
                                                          : QNetworkReply::UnknownNetworkError;
    }
    [[nodiscard]] bool isUrlLoadingError() const { return m_isUrlLoadingError; }
    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] const char *what() const noexcept override { return m_what.constData(); }

private:
    Kind m_kind = Kind::other;
    QString m_domain;
    int m_code;
    bool m_isUrlLoadingError;
    QString m_message;
    QByteArray m_what;
};

} // namespace quorvane::platform
