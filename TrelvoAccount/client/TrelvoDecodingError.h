#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace trelvo {

/// A record could not be read from JSON: a required key is missing, a value has the wrong type,
/// an enumeration value is unknown or a date is unreadable. Callers decide what it means (the
/// identity client, for example, turns it into `TrelvoError::malformedResponse`).
class TrelvoDecodingError : public std::exception
{
public:
    explicit TrelvoDecodingError(QString description)
        : m_description(std::move(description))
        , m_what(m_description.toUtf8())
    { }
    [[nodiscard]] const QString &description() const { return m_description; }
    [[nodiscard]] const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_description;
    QByteArray m_what;
};

} // namespace trelvo
