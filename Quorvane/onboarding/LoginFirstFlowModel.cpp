/*
 * Holds the onboarding step, the in-flight flag and the sign-in error, and each setter stores a
 * new value and emits its change signal only when the value differs from the one held.
 */
#include "Quorvane/onboarding/LoginFirstFlowModel.h"

namespace quorvane {

LoginFirstFlowModel::LoginFirstFlowModel(LoginFirstStep initialStep, QObject *parent)
    : QObject(parent)
    , m_step(initialStep)
{ }

void LoginFirstFlowModel::setStep(LoginFirstStep step)
{
    if (step == m_step)
        return;
    m_step = step;
    Q_EMIT stepChanged(step);
}

void LoginFirstFlowModel::setWorking(bool working)
{
    if (working == m_isWorking)
        return;
    m_isWorking = working;
    Q_EMIT isWorkingChanged(working);
}

void LoginFirstFlowModel::setErrorMessage(const std::optional<QString> &message)
{
    // Compares the optionals whole, so two nullopts, or two equal texts, count as unchanged and
    // emit nothing.
    if (message == m_errorMessage)
        return;
    m_errorMessage = message;
    Q_EMIT errorMessageChanged();
}

} // namespace quorvane
