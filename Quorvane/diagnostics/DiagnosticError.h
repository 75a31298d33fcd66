#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace quorvane {

/// Why a diagnostic report was not sent. `errorDescription()` is the sentence the Settings window
/// shows; it is plain text and must be shown as such (a server's message can hold anything).
class DiagnosticError : public std::exception
{
public:
    enum class Kind {
        server,
        notSignedIn,
        unavailable,
        malformedResponse,
        metadataTooLarge,
        blobTooLarge,
        alreadyInFlight,
    };

    static inline const QString typeName = QStringLiteral("DiagnosticError");
    static inline const QString defaultServerMessage = QStringLiteral("Something went wrong. Please try again.");

    explicit DiagnosticError(Kind kind);
    /// The service refused the report with `message` (its "error" or "message" text).
    [[nodiscard]] static DiagnosticError server(QString message);

    [[nodiscard]] Kind kind() const { return m_kind; }
    /// The service's message for `server`; empty for the other cases.
    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] QString errorDescription() const;
    [[nodiscard]] const char *what() const noexcept override { return m_what.constData(); }

    bool operator==(const DiagnosticError &other) const
    {
        return m_kind == other.m_kind && m_message == other.m_message;
    }

private:
    DiagnosticError(Kind kind, QString message);

    Kind m_kind;
    QString m_message;
    QByteArray m_what;
};

} // namespace quorvane
