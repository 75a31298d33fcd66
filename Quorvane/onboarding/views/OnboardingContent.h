#pragma once

#include "Quorvane/account/LoginFirstStep.h"

#include <QColor>
#include <QWidget>

#include <functional>
#include <memory>

namespace quorvane {

/// The onboarding window's content: the steps of the first-run flow, made by the onboarding flow
/// and hosted by the application's windows.
class OnboardingContent : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;

    [[nodiscard]] virtual LoginFirstStep step() const = 0;
    /// Moves the flow to `step` and clears its error and status messages.
    virtual void showStep(LoginFirstStep step) = 0;
};

/// What the host gives the onboarding content.
struct OnboardingHostHooks {
    /// Called once when the last step is finished.
    std::function<void()> onComplete;
    /// Sizes and titles the hosting window for a step.
    std::function<void(LoginFirstStep step)> resizeHostWindow;
    /// The hosting window; null once it is gone.
    std::function<QWidget *()> hostWindow;
    QString appName = QStringLiteral("Quorvane");
    QString appSlug = QStringLiteral("quorvane");
    /// The dark colour of the onboarding design.
    QColor coal = QColor::fromRgbF(0.094f, 0.094f, 0.106f, 1.0f);
};

/// Makes the content for a window opened at `initialStep`.
using OnboardingContentFactory
    = std::function<OnboardingContent *(LoginFirstStep initialStep, OnboardingHostHooks hooks, QWidget *parent)>;

} // namespace quorvane
