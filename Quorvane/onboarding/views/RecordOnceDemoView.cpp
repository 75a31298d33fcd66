/*
 * Runs the "Try it once" practice step. It shows the dictation key to press and waits for one
 * dictation to complete while the orchestrator is in onboarding test mode, then shows a success
 * message and reports the step finished after a dwell; Skip finishes the step at once. start runs
 * on each show the app makes: it turns test mode on and connects a single observer of the
 * orchestrator's state. handleSuccess, skip and finish work on a State held through a shared
 * pointer, so a pending dwell timer can still finish the step after the view is destroyed. render
 * redraws the prompt from the hotkey preference and the attached keyboards.
 */
#include "Quorvane/onboarding/views/RecordOnceDemoView.h"

#include "Quorvane/dictation/DictationKeyWords.h"
#include "Quorvane/dictation/DictationOrchestrator.h"
#include "Quorvane/dictation/HotkeyChoice.h"
#include "Quorvane/dictation/HotkeyPreference.h"
#include "Quorvane/onboarding/views/OnboardingKeyChoice.h"
#include "Quorvane/onboarding/views/OnboardingPermissionsView.h"
#include "Quorvane/onboarding/views/OnboardingStyle.h"
#include "Quorvane/ui/Theme.h"
#include "platform/KeyboardKeys.h"
#include "platform/Scheduler.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace quorvane {

// State is shared between the view and the dwell timer's callback; finished makes finish run its
// work once, and the QPointer turns null if the orchestrator is destroyed, so finish then leaves
// it alone.
struct RecordOnceDemoView::State {
    bool succeeded = false;
    bool finished = false;
    std::function<void()> onFinished;
    QPointer<DictationOrchestrator> orchestrator;
};

namespace {

// Event properties for the demo events that carry nothing but the app slug.
QVariantMap slugOnly()
{
    return { { QStringLiteral("app_slug"), RecordOnceDemoView::appSlug } };
}

} // namespace

RecordOnceDemoView::RecordOnceDemoView(
    OnboardingServices services, std::function<void()> onFinished, platform::Duration successDwell, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_successDwell(successDwell)
    , m_state(std::make_shared<State>())
{
    setObjectName(QStringLiteral("practicePage"));
    m_state->onFinished = std::move(onFinished);
    // The orchestrator is also kept in the shared state so that finish, which may run after the
    // view is gone, can still leave test mode.
    m_state->orchestrator = m_services.orchestrator;

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *content = new QWidget;
    content->setMinimumHeight(340);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(32, 24, 32, 16);
    column->setSpacing(0);

    // The prompt.
    m_prompt = new QWidget(content);
    m_prompt->setObjectName(QStringLiteral("promptGroup"));
    m_prompt->setMaximumWidth(440);
    m_prompt->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *prompt = new QVBoxLayout(m_prompt);
    prompt->setContentsMargins(0, 0, 0, 0);
    prompt->setSpacing(14);
    prompt->addWidget(OnboardingStyle::label(QStringLiteral("Try it once"), QStringLiteral("practiceTitle"),
        OnboardingStyle::rounded(24, QFont::Bold), OnboardingStyle::white(), m_prompt));
    m_pressLine = OnboardingStyle::label({}, QStringLiteral("pressLine"), OnboardingStyle::rounded(18, QFont::DemiBold),
        OnboardingStyle::white(), m_prompt);
    prompt->addWidget(m_pressLine);
    m_keyChip = OnboardingStyle::label({}, QStringLiteral("keyChip"), OnboardingStyle::rounded(20, QFont::DemiBold),
        OnboardingStyle::white(), m_prompt);
    // The key name stays on one line; the style sheet set next replaces the one label() set,
    // giving the chip its accent fill and border.
    m_keyChip->setWordWrap(false);
    m_keyChip->setStyleSheet(
        QStringLiteral("QLabel { color: white; background-color: %1; border: 1px solid %2; "
                       "border-radius: 8px; padding: 10px 18px; }")
            .arg(OnboardingStyle::css(Theme::withAlpha(Theme::accent(), 0.16)), OnboardingStyle::css(Theme::accent())));
    // Left-aligned, the chip is only as wide as its text; it does not wrap, so the measuring
    // problem described below does not arise.
    prompt->addWidget(m_keyChip, 0, Qt::AlignLeft);
    m_keyChoice = new OnboardingKeyChoice(m_services.hotkeyPreference, m_services.keyboardKeys, m_prompt);
    prompt->addWidget(m_keyChoice);
    prompt->addWidget(OnboardingStyle::label(
        QStringLiteral("Hold the key while you talk, then release. Your words land on the clipboard, ready to paste "
                       "with Ctrl+V. Press Esc to cancel."),
        QStringLiteral("practiceHint"), Theme::font(13), OnboardingStyle::white(0.55), m_prompt));
    QFont italic = Theme::font(13);
    italic.setItalic(true);
    m_waitingLine
        = OnboardingStyle::label({}, QStringLiteral("waitingLine"), italic, OnboardingStyle::white(0.55), m_prompt);
    prompt->addWidget(m_waitingLine);
    // Without a microphone the wait would never end: the capture's own sentence says why.
    m_captureFailure
        = OnboardingStyle::label({}, QStringLiteral("captureFailure"), Theme::font(13), Theme::orange(), m_prompt);
    // Hidden until the orchestrator reports a capture failure.
    m_captureFailure->hide();
    prompt->addWidget(m_captureFailure);

    auto *card = new QFrame(m_prompt);
    card->setObjectName(QStringLiteral("syncDisclosureCard"));
    card->setStyleSheet(OnboardingStyle::cardSheet(
        QStringLiteral("syncDisclosureCard"), OnboardingStyle::white(0.06), OnboardingStyle::white(0.1), 10));
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(16, 16, 16, 16);
    cardLayout->setSpacing(4);
    cardLayout->addWidget(OnboardingStyle::label(
        syncTitle, QStringLiteral("syncTitle"), Theme::font(13, QFont::DemiBold), OnboardingStyle::white(0.92), card));
    cardLayout->addWidget(OnboardingStyle::label(OnboardingPermissionsView::syncNote, QStringLiteral("syncNote"),
        Theme::font(12), OnboardingStyle::white(0.55), card));
    prompt->addSpacing(4);
    prompt->addWidget(card);
    // Centred by stretches: an aligned item would get its preferred width, and its wrapping texts
    // would be measured for another width than they get.
    auto *promptRow = new QHBoxLayout;
    promptRow->setSpacing(0);
    promptRow->addStretch(1);
    // With stretch factors 1000 to 1 the prompt takes the extra width until it reaches its
    // 440-pixel maximum, and the two stretches split the rest; at 600 pixels of room, for example,
    // each side gets roughly 80.
    promptRow->addWidget(m_prompt, 1000);
    promptRow->addStretch(1);
    column->addLayout(promptRow);

    // The success message.
    m_success = new QWidget(content);
    m_success->setObjectName(QStringLiteral("successGroup"));
    auto *success = new QVBoxLayout(m_success);
    // The 50-pixel top margin pushes the success message down within the space the prompt used to
    // fill.
    success->setContentsMargins(0, 50, 0, 0);
    success->setSpacing(14);
    auto *check = new QLabel(m_success);
    check->setObjectName(QStringLiteral("successSymbol"));
    check->setPixmap(Theme::symbolPixmap(Theme::Symbol::Checkmark, Theme::green(), 56, devicePixelRatioF()));
    success->addWidget(check, 0, Qt::AlignHCenter);
    QLabel *nice = OnboardingStyle::label(QStringLiteral("Nice \u2014 that worked!"), QStringLiteral("successTitle"),
        OnboardingStyle::rounded(22, QFont::Bold), OnboardingStyle::white(), m_success);
    nice->setAlignment(Qt::AlignHCenter);
    success->addWidget(nice);
    QLabel *pasted
        = OnboardingStyle::label(QStringLiteral("Your words are on the clipboard. Paste anywhere with Ctrl+V."),
            QStringLiteral("successDetail"), Theme::font(14), OnboardingStyle::white(0.7), m_success);
    pasted->setAlignment(Qt::AlignHCenter);
    pasted->setMaximumWidth(360);
    pasted->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *pastedRow = new QHBoxLayout;
    pastedRow->setSpacing(0);
    pastedRow->addStretch(1);
    pastedRow->addWidget(pasted, 1000);
    pastedRow->addStretch(1);
    success->addLayout(pastedRow);
    column->addWidget(m_success);
    column->addStretch(1);
    // The scroll area gets stretch 1 and so takes all the height the skip bar does not need.
    outer->addWidget(OnboardingStyle::transparentScroll(content, this), 1);

    // The skip bar is added outside the scroll area, so it stays at the bottom of the page while
    // the content scrolls.
    m_skipBar = new QWidget(this);
    m_skipBar->setObjectName(QStringLiteral("skipBar"));
    auto *bar = new QHBoxLayout(m_skipBar);
    bar->setContentsMargins(20, 20, 20, 20);
    bar->addStretch(1);
    auto *skipButton = new QPushButton(QStringLiteral("Skip for now"), m_skipBar);
    skipButton->setObjectName(QStringLiteral("skipButton"));
    skipButton->setFlat(true);
    skipButton->setCursor(Qt::PointingHandCursor);
    skipButton->setFont(Theme::font(12, QFont::DemiBold));
    skipButton->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; }")
                                  .arg(OnboardingStyle::css(OnboardingStyle::white(0.55))));
    connect(skipButton, &QPushButton::clicked, this, &RecordOnceDemoView::skip);
    bar->addWidget(skipButton);
    outer->addWidget(m_skipBar);

    // Each connection is made only when its service was given; without it the page keeps what the
    // first render showed.
    if (HotkeyPreference *preference = m_services.hotkeyPreference)
        connect(preference, &HotkeyPreference::choiceChanged, this, &RecordOnceDemoView::render);
    // A keyboard plugged in or out may send the chosen key now, or no longer.
    if (const platform::KeyboardKeys *keyboards = m_services.keyboardKeys)
        connect(keyboards, &platform::KeyboardKeys::keyboardsChanged, this, &RecordOnceDemoView::render);
    if (DictationOrchestrator *orchestrator = m_services.orchestrator) {
        connect(orchestrator, &DictationOrchestrator::captureFailed, this, [this](const QString &message) {
            m_captureFailure->setText(message);
            // The capture's message stays visible until a new recording starts.
            m_captureFailure->show();
        });
        // The next try starts afresh.
        connect(orchestrator, &DictationOrchestrator::stateChanged, this, [this]() {
            DictationOrchestrator *source = m_services.orchestrator;
            // Only the Recording state hides the failure; other states leave the message as it is.
            if (source && std::holds_alternative<DictationOrchestrator::Recording>(source->state()))
                m_captureFailure->hide();
        });
    }
    // A first render, so the texts and visibility match the current preference before any signal
    // arrives.
    render();
}

RecordOnceDemoView::~RecordOnceDemoView()
{
    // The test mode never outlives the step, whatever ended it.
    leaveTestMode();
}

bool RecordOnceDemoView::succeeded() const
{
    return m_state->succeeded;
}

bool RecordOnceDemoView::finished() const
{
    return m_state->finished;
}

HotkeyChoice RecordOnceDemoView::chosenKey() const
{
    // Without a hotkey preference the page names globeFn.
    return m_services.hotkeyPreference ? m_services.hotkeyPreference->choice() : HotkeyChoice::globeFn;
}

QString RecordOnceDemoView::keyDisplayName() const
{
    return displayName(chosenKey());
}

void RecordOnceDemoView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A restored window shows the page again without the user coming back to the step.
    if (!event->spontaneous())
        start();
}

void RecordOnceDemoView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Only a hide the app makes leaves test mode; a hide from the window system, such as
    // minimising, keeps the practice going for when the window is restored.
    if (!event->spontaneous())
        leaveTestMode();
}

void RecordOnceDemoView::start()
{
    // Keyboards come and go; look at what is attached now.
    m_keyChoice->refresh();
    DictationOrchestrator *orchestrator = m_services.orchestrator;
    if (orchestrator && !orchestrator->isOnboardingTestMode())
        orchestrator->setOnboardingTestMode(true);
    m_services.trackEvent(QStringLiteral("onboarding_demo_shown"),
        { { QStringLiteral("app_slug"), appSlug }, { QStringLiteral("hotkey"), keyDisplayName() } });
    // Only changes from now on count: a dictation that completed before the step was shown does not.
    if (orchestrator && !m_stateObserver) {
        // The m_stateObserver check keeps a single observer across repeated shows; nothing in this
        // file disconnects it afterwards.
        m_stateObserver = connect(orchestrator, &DictationOrchestrator::stateChanged, this, [this]() {
            DictationOrchestrator *source = m_services.orchestrator;
            if (source && std::holds_alternative<DictationOrchestrator::Completed>(source->state()))
                handleSuccess();
        });
    }
}

void RecordOnceDemoView::handleSuccess()
{
    // A second Completed state after the first success is ignored, so the success event is sent
    // and the finish scheduled only once.
    if (m_state->succeeded)
        return;
    m_state->succeeded = true;
    render();
    // Test mode ends at once on success, before the dwell, while the success message shows.
    leaveTestMode();
    m_services.trackEvent(QStringLiteral("onboarding_demo_succeeded"), slugOnly());
    // The pause ends the step even when the view is gone by then: the timer holds the shared
    // state, never the view.
    auto finishLater = [state = m_state]() { finish(state); };
    // An injected scheduler is used when present; otherwise the single-shot timer uses the
    // application as its context, so it lives as long as the application and not the view.
    if (platform::Scheduler *scheduler = m_services.scheduler)
        scheduler->after(m_successDwell, std::move(finishLater));
    else
        QTimer::singleShot(m_successDwell, QCoreApplication::instance(), std::move(finishLater));
}

void RecordOnceDemoView::skip()
{
    m_services.trackEvent(QStringLiteral("onboarding_demo_skipped"), slugOnly());
    // If a success dwell is already pending, its later finish returns early because finished is
    // already set.
    finish(m_state);
}

void RecordOnceDemoView::finish(const std::shared_ptr<State> &state)
{
    // For example, Skip pressed during the success dwell sets finished first; the timer's finish
    // then stops here and onFinished runs only once.
    if (state->finished)
        return;
    state->finished = true;
    if (DictationOrchestrator *orchestrator = state->orchestrator)
        orchestrator->setOnboardingTestMode(false);
    // The callback may close the window and destroy the view; it runs from a copy.
    if (std::function<void()> onFinished = state->onFinished)
        onFinished();
}

void RecordOnceDemoView::leaveTestMode()
{
    // Through the shared state's QPointer, a destroyed orchestrator is skipped.
    if (DictationOrchestrator *orchestrator = m_state->orchestrator)
        orchestrator->setOnboardingTestMode(false);
}

void RecordOnceDemoView::render()
{
    // The refresh comes before chosenKeyReported is read, so the texts reflect the keyboards
    // attached now.
    m_keyChoice->refresh();
    // Only a key some keyboard sends is named: the others would never start this dictation.
    const HotkeyChoice choice = chosenKey();
    const bool reported = m_keyChoice->chosenKeyReported();
    m_pressLine->setText(DictationKeyWords::practicePrompt(choice, reported));
    const std::optional<QString> badge = DictationKeyWords::practiceKeyBadge(choice, reported);
    m_keyChip->setText(badge.value_or(QString()));
    // Without a badge for the chosen key, the chip is hidden rather than shown empty.
    m_keyChip->setVisible(badge.has_value());
    m_waitingLine->setText(DictationKeyWords::practiceWaiting(choice, reported));
    // Prompt and success message are never visible together; the skip bar goes away after success,
    // because the step then finishes on its own after the dwell.
    m_prompt->setVisible(!m_state->succeeded);
    m_success->setVisible(m_state->succeeded);
    m_skipBar->setVisible(!m_state->succeeded);
}

} // namespace quorvane
