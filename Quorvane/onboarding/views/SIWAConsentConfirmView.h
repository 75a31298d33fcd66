#pragma once

#include "Quorvane/onboarding/OnboardingServices.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class QPushButton;
class QWidget;

namespace quorvane {

/// The step after a native Apple sign-in that created the account: creating it means agreeing to
/// the terms and the privacy policy, there is a box for the maker's marketing e-mails (ticked at
/// first in the US), and Continue records the consents (best effort) before the flow goes on.
/// There is no way to skip it. Controls: "termsLabel", "marketingBox", "continueButton".
class SIWAConsentConfirmView : public QWidget
{
    Q_OBJECT
public:
    static inline const QString title = QStringLiteral("Finish creating your account");
    static inline const QString termsFallback
        = QStringLiteral("By creating an account you agree to the Terms of Service and Privacy Policy");
    static inline const QString marketingLabel = QStringLiteral("Send me app updates & offers from Trelvo Studios");

    /// `onContinue` runs once the consents were recorded.
    SIWAConsentConfirmView(OnboardingServices services, std::function<void()> onContinue, QWidget *parent = nullptr);

    [[nodiscard]] bool marketingChecked() const { return m_marketingChecked; }
    /// The user clicked the box at least once.
    [[nodiscard]] bool touched() const { return m_touched; }
    [[nodiscard]] bool isSubmitting() const { return m_submitting; }

    /// The terms line as Markdown with links to the two pages; none when an address cannot be
    /// written as a Markdown link (the plain sentence is shown instead).
    [[nodiscard]] static std::optional<QString> termsMarkdown(const QUrl &terms, const QUrl &privacy);

private:
    void toggleMarketing();
    void continueTapped();
    QCoro::Task<> submit(bool marketingChecked, bool touched);
    void render();

    OnboardingServices m_services;
    std::function<void()> m_onContinue;
    bool m_marketingChecked = false;
    bool m_touched = false;
    bool m_submitting = false;

    QAbstractButton *m_marketingBox = nullptr;
    QLabel *m_marketingSymbol = nullptr;
    QPushButton *m_continue = nullptr;
    QWidget *m_progress = nullptr;
};

} // namespace quorvane
