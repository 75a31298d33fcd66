#pragma once

#include "Quorvane/dictation/HotkeyChoice.h"
#include "Quorvane/onboarding/OnboardingServices.h"
#include "platform/Clock.h"

#include <QMetaObject>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;

namespace quorvane {

class OnboardingKeyChoice;

/// The practice step: the user holds the chosen key once and says anything; the first completed
/// dictation shows a success message for `successDwell` and then ends the step, as does "Skip for
/// now". While the step is shown the orchestrator runs in its onboarding test mode. The end of
/// the pause does not depend on the view: closing the window meanwhile still ends the step, once.
/// When the microphone cannot start, the failure's sentence shows under the prompt until the next
/// try; when no attached keyboard sends the chosen key, the page says so and offers the key choice.
/// Controls: "promptGroup", "successGroup", "skipButton", "captureFailure".
class RecordOnceDemoView : public QWidget
{
    Q_OBJECT
public:
    static inline const QString appSlug = QStringLiteral("quorvane");
    static constexpr platform::Duration defaultSuccessDwell { 1600 };
    static inline const QString syncTitle = QStringLiteral("Synced to your Trelvo Account");

    /// `onFinished` runs at most once, when the step is over.
    RecordOnceDemoView(OnboardingServices services, std::function<void()> onFinished,
        platform::Duration successDwell = defaultSuccessDwell, QWidget *parent = nullptr);
    ~RecordOnceDemoView() override;

    [[nodiscard]] bool succeeded() const;
    [[nodiscard]] bool finished() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    /// What the end of the step needs, shared with the pause's timer so it outlives the view.
    struct State;

    void start();
    void handleSuccess();
    void skip();
    void render();
    void leaveTestMode();
    static void finish(const std::shared_ptr<State> &state);
    [[nodiscard]] HotkeyChoice chosenKey() const;
    [[nodiscard]] QString keyDisplayName() const;

    OnboardingServices m_services;
    platform::Duration m_successDwell;
    std::shared_ptr<State> m_state;
    QMetaObject::Connection m_stateObserver;

    QWidget *m_prompt = nullptr;
    QWidget *m_success = nullptr;
    QWidget *m_skipBar = nullptr;
    QLabel *m_pressLine = nullptr;
    QLabel *m_keyChip = nullptr;
    QLabel *m_waitingLine = nullptr;
    OnboardingKeyChoice *m_keyChoice = nullptr;
    QLabel *m_captureFailure = nullptr;
};

} // namespace quorvane
