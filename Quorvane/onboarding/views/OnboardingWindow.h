#pragma once

#include "Quorvane/account/LoginFirstStep.h"

#include <QWidget>

#include <functional>

class QMenuBar;

namespace quorvane {

class OnboardingContent;

/// The first-run onboarding window: titled by step, closable and resizable (not minimisable),
/// never smaller than the size it was opened at, with the onboarding menu bar ("Quorvane" with
/// "Quit Quorvane", "Edit" with the text commands) above its content.
class OnboardingWindow : public QWidget
{
    Q_OBJECT
public:
    /// `quit` ends the application ("Quit Quorvane").
    OnboardingWindow(QSize contentSize, std::function<void()> quit, QWidget *parent = nullptr);
    ~OnboardingWindow() override;

    /// "Sign in to Quorvane", "Finish creating your account", "Set up Quorvane", "Try it once".
    [[nodiscard]] static QString title(LoginFirstStep step);

    /// Places `content` below the menu bar; the window owns it.
    void setContent(OnboardingContent *content);
    [[nodiscard]] OnboardingContent *content() const { return m_content; }
    [[nodiscard]] QMenuBar *menuBar() const { return m_menuBar; }

Q_SIGNALS:
    void willClose();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QMenuBar *m_menuBar = nullptr;
    OnboardingContent *m_content = nullptr;
};

} // namespace quorvane
