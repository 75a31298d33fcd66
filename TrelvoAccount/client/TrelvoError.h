/*
 * Defines the single exception type of the account library. Kind selects the case, and a small set
 * of fields is reused across cases. m_status holds either an HTTP status or a keychain status.
 * m_text holds a code, a field name, a reason or a minimum version, depending on the kind. The
 * accessors are views onto these shared fields, so kind() tells which of them is meaningful.
 * Equality compares the stored fields and ignores the cached what() text.
 */
#pragma once

#include <QString>
#include <QUrl>

#include <cstdint>
#include <exception>
#include <optional>

namespace trelvo {

/// The account library's one error type. Every case carries a fixed user-facing text
/// (`description()`); two errors are equal when they are the same case with equal values.
class TrelvoError : public std::exception
{
public:
    // Each kind has one factory below and one case in description(), so a new kind needs both.
    enum class Kind {
        serverError,
        malformedResponse,
        authorizationFailed,
        keychainFailure,
        clientKilled,
        requiresUpgrade,
        dpopUnavailable,
        notSignedIn,
        sessionExpired,
        networkUnavailable,
        authorizationCancelled,
    };

    // The defaults allow short calls such as serverError(500) or malformedResponse().
    [[nodiscard]] static TrelvoError serverError(int status, std::optional<QString> code = std::nullopt);
    [[nodiscard]] static TrelvoError malformedResponse(std::optional<QString> field = std::nullopt);
    [[nodiscard]] static TrelvoError authorizationFailed(const QString &reason);
    [[nodiscard]] static TrelvoError keychainFailure(std::int32_t status);
    [[nodiscard]] static TrelvoError clientKilled(std::optional<QUrl> replacement = std::nullopt);
    [[nodiscard]] static TrelvoError requiresUpgrade(const QString &minVersion);
    [[nodiscard]] static TrelvoError dpopUnavailable(const QString &reason);
    [[nodiscard]] static TrelvoError notSignedIn();
    [[nodiscard]] static TrelvoError sessionExpired();
    [[nodiscard]] static TrelvoError networkUnavailable();
    [[nodiscard]] static TrelvoError authorizationCancelled();

    // status() and keychainStatus() read the same field, as do code(), field(), reason() and
    // minVersion() for the text.
    [[nodiscard]] Kind kind() const { return m_kind; }
    /// serverError's HTTP status.
    [[nodiscard]] int status() const { return m_status; }
    /// keychainFailure's status code.
    [[nodiscard]] std::int32_t keychainStatus() const { return m_status; }
    /// serverError's code.
    [[nodiscard]] const std::optional<QString> &code() const { return m_text; }
    /// malformedResponse's field.
    [[nodiscard]] const std::optional<QString> &field() const { return m_text; }
    /// authorizationFailed's and dpopUnavailable's reason.
    [[nodiscard]] QString reason() const { return m_text.value_or(QString()); }
    /// requiresUpgrade's minimum version.
    [[nodiscard]] QString minVersion() const { return m_text.value_or(QString()); }
    /// clientKilled's replacement address.
    [[nodiscard]] const std::optional<QUrl> &replacement() const { return m_replacement; }

    /// The user-facing text.
    [[nodiscard]] QString description() const;
    // The text is fixed at construction, so changing fields later would not update it. The pointer
    // lives as long as this object.
    [[nodiscard]] const char *what() const noexcept override { return m_what.constData(); }

    // m_what is left out because it is derived from the compared fields.
    friend bool operator==(const TrelvoError &a, const TrelvoError &b)
    {
        return a.m_kind == b.m_kind && a.m_status == b.m_status && a.m_text == b.m_text
            && a.m_replacement == b.m_replacement;
    }

private:
    // Private, so errors are created only through the named factories.
    TrelvoError(Kind kind, int status, std::optional<QString> text, std::optional<QUrl> replacement);

    Kind m_kind;
    // 0 for every kind that has no status.
    int m_status = 0;
    std::optional<QString> m_text;
    std::optional<QUrl> m_replacement;
    // The UTF-8 of description(), kept so that what() can return a stable pointer.
    QByteArray m_what;
};

} // namespace trelvo
