#pragma once

#include <QHashFunctions>
#include <QJsonValue>
#include <QString>

namespace trelvo {

/// An account identifier ("ta_" followed by a UUID). In JSON it is a bare string.
class TrelvoAccountID
{
public:
    TrelvoAccountID() = default;
    explicit TrelvoAccountID(QString raw)
        : m_raw(std::move(raw))
    { }

    [[nodiscard]] const QString &raw() const { return m_raw; }
    [[nodiscard]] QString toString() const { return m_raw; }
    /// "ta_" followed by a lower-case version-7 UUID with the RFC 4122 variant.
    [[nodiscard]] bool isWellFormed() const;

    [[nodiscard]] QJsonValue toJson() const { return m_raw; }
    /// Throws TrelvoDecodingError unless `value` is a string.
    [[nodiscard]] static TrelvoAccountID fromJson(const QJsonValue &value, const QString &key);

    friend bool operator==(const TrelvoAccountID &, const TrelvoAccountID &) = default;

private:
    QString m_raw;
};

inline size_t qHash(const TrelvoAccountID &id, size_t seed = 0)
{
    return qHash(id.raw(), seed);
}

} // namespace trelvo
