#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QString>

#include <exception>

namespace quorvane {

/// A diagnostic report's request that got no HTTP answer (no connection, time-out). Passed to the
/// caller as it came from the network layer; `description()` is its plain-text explanation.
class DiagnosticTransportError : public std::exception
{
public:
    DiagnosticTransportError(QNetworkReply::NetworkError code, QString description)
        : m_code(code)
        , m_description(std::move(description))
        , m_what(m_description.toUtf8())
    { }

    [[nodiscard]] QNetworkReply::NetworkError code() const { return m_code; }
    [[nodiscard]] const QString &description() const { return m_description; }
    [[nodiscard]] const char *what() const noexcept override { return m_what.constData(); }

private:
    QNetworkReply::NetworkError m_code;
    QString m_description;
    QByteArray m_what;
};

} // namespace quorvane
