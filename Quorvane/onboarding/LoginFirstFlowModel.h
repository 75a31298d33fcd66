#pragma once

#include "Quorvane/account/LoginFirstStep.h"

#include <QObject>
#include <QString>

#include <optional>

namespace quorvane {

/// The onboarding window's state: the step it shows, whether a sign-in is in flight and the
/// sign-in error shown on the sign-in step. Setting a value it already holds notifies nobody.
/// Main thread only.
class LoginFirstFlowModel : public QObject
{
    Q_OBJECT
public:
    /// Set once the practice dictation was done or skipped; later launches leave that step out.
    static inline const QString hasCompletedRecordDemoKey
        = QStringLiteral("quorvane.onboarding.hasCompletedRecordDemo");

    explicit LoginFirstFlowModel(LoginFirstStep initialStep, QObject *parent = nullptr);

    [[nodiscard]] LoginFirstStep step() const { return m_step; }
    void setStep(LoginFirstStep step);
    [[nodiscard]] bool isWorking() const { return m_isWorking; }
    void setWorking(bool working);
    [[nodiscard]] const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    void setErrorMessage(const std::optional<QString> &message);

Q_SIGNALS:
    void stepChanged(quorvane::LoginFirstStep step);
    void isWorkingChanged(bool working);
    void errorMessageChanged();

private:
    LoginFirstStep m_step;
    bool m_isWorking = false;
    std::optional<QString> m_errorMessage;
};

} // namespace quorvane
