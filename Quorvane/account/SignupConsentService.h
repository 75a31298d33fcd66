#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QLocale>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace quorvane {

class TrelvoAccountBridge;

namespace platform {
class HttpTransport;
}

/// Records what a person agreed to when a native Apple sign-in created their account: the terms
/// and privacy consents on the identity service (with the new session's authorisation and a DPoP
/// proof) and, when the marketing box was ticked, an opt-in on the marketing-capture service.
/// Best effort: each failure is logged (category "consent"), nothing is retried, the caller is
/// never told. Requests go strictly one after another.
class SignupConsentService
{
public:
    struct Dependencies {
        /// The app's HTTP layer; it must outlive every `submit`.
        platform::HttpTransport *network = nullptr;
        /// The identity service's root address ("/api/account/consents" is resolved against it).
        QUrl identityURL;
        /// The marketing-capture service's root address ("/api/v1/contacts/capture").
        QUrl marketingCaptureURL;
        /// The locale whose region decides the marketing consent method; `QLocale()` when empty.
        std::function<QLocale()> locale;
        std::chrono::milliseconds timeout { std::chrono::seconds(8) };
    };

    static inline const QString category = QStringLiteral("consent");
    static inline const QString consentsPath = QStringLiteral("/api/account/consents");
    static inline const QString marketingCapturePath = QStringLiteral("/api/v1/contacts/capture");
    static inline const QString consentVersion = QStringLiteral("v1-2026-06");
    static inline const QString surface = QStringLiteral("quorvane_mac_siwa_confirm");
    static inline const QString verbatimText
        = QStringLiteral("By creating an account you agree to the Terms of Service and Privacy Policy");
    static inline const QString marketingList = QStringLiteral("quorvane_marketing");
    static inline const QString appSlug = QStringLiteral("quorvane");
    static inline const QString sourceType = QStringLiteral("signup");
    static inline const QString marketingConsentText
        = QStringLiteral("Send me app updates & offers from Trelvo Studios");

    explicit SignupConsentService(Dependencies deps);

    /// Sends the terms consent, then the privacy consent, then (when `marketingChecked` and the
    /// account has an e-mail) the marketing opt-in. Sends nothing without a session whose token
    /// begins "tas_". `touched` tells whether the user ever clicked the marketing box. Never throws.
    QCoro::Task<void> submit(QPointer<TrelvoAccountBridge> bridge, bool marketingChecked, bool touched);

    /// "default_checked" for a box that started ticked (region "US") and was never touched;
    /// "explicit_checkbox" otherwise.
    [[nodiscard]] static QString consentMethod(bool marketingChecked, bool touched, const QLocale &locale);

    /// The body of one consent record, keys in wire order: kind, version, surface, verbatim_text.
    [[nodiscard]] static QByteArray consentPayload(const QString &kind);
    /// The body of the marketing opt-in, keys in wire order; "trelvo_account_id" only when given.
    [[nodiscard]] static QByteArray marketingPayload(
        const QString &email, const std::optional<QString> &trelvoAccountID, const QString &consentMethod);

private:
    static QCoro::Task<void> postConsent(
        Dependencies deps, QString kind, QString tas, QPointer<TrelvoAccountBridge> bridge);
    static QCoro::Task<void> postMarketingCapture(
        Dependencies deps, QString email, std::optional<QString> trelvoAccountID, QString method);

    Dependencies m_deps;
};

} // namespace quorvane
