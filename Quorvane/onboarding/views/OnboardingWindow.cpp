/*
 * Builds the first-run onboarding window. The window uses a zero-margin vertical layout whose menu
 * bar comes from onboardingMainMenu: Quit calls the quit callback given to the window, and the
 * Edit entries pass text commands by name to whichever widget has focus. setContent places the
 * step's content under that bar. closeEvent announces the close before the base class handles it,
 * and title maps each step to its fixed window text.
 */
#include "Quorvane/onboarding/views/OnboardingWindow.h"

#include "Quorvane/onboarding/views/OnboardingContent.h"
#include "Quorvane/ui/Theme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QVBoxLayout>

namespace quorvane {

namespace {

// The text commands go to the focused text field, as the field's own shortcuts would.
void sendToFocus(const char *command)
{
    // The command is invoked by name, so only a focused widget that has a slot or invokable method
    // of that name (for example a line edit's cut or paste) reacts; for any other widget the call
    // fails and the widget is left unchanged.
    if (QWidget *focus = QApplication::focusWidget())
        QMetaObject::invokeMethod(focus, command);
}

QMenuBar *onboardingMainMenu(QWidget *parent, std::function<void()> quit)
{
    auto *bar = new QMenuBar(parent);
    bar->setObjectName(QStringLiteral("onboardingMenuBar"));
    QMenu *app = bar->addMenu(QStringLiteral("Quorvane"));
    QAction *quitAction = app->addAction(QStringLiteral("Quit Quorvane"));
    quitAction->setObjectName(QStringLiteral("quitAction"));
    quitAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    // The window is the connection's context, so the connection ends with it; the callback is
    // moved into the lambda, and an empty one is skipped.
    QObject::connect(quitAction, &QAction::triggered, parent, [quit = std::move(quit)]() {
        if (quit)
            quit();
    });
    QMenu *edit = bar->addMenu(QStringLiteral("Edit"));
    const struct {
        const char *title;
        const char *command;
        QKeySequence::StandardKey key;
    } commands[] = {
        { "Cut", "cut", QKeySequence::Cut },
        { "Copy", "copy", QKeySequence::Copy },
        { "Paste", "paste", QKeySequence::Paste },
        { "Select All", "selectAll", QKeySequence::SelectAll },
    };
    for (const auto &command : commands) {
        QAction *action = edit->addAction(QString::fromLatin1(command.title));
        action->setShortcut(command.key);
        // The fields handle their own keys first; the menu entries serve the mouse.
        action->setShortcutContext(Qt::WidgetShortcut);
        // Each name points to a string literal, which lives for the whole program, so capturing
        // the pointer is enough.
        QObject::connect(action, &QAction::triggered, parent, [name = command.command]() { sendToFocus(name); });
    }
    return bar;
}

} // namespace

OnboardingWindow::OnboardingWindow(QSize contentSize, std::function<void()> quit, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint)
{
    setObjectName(QStringLiteral("onboardingWindow"));
    Theme::apply(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_menuBar = onboardingMainMenu(this, std::move(quit));
    // A layout's menu bar sits above all of its items, so content added later by setContent
    // appears below the menu.
    layout->setMenuBar(m_menuBar);
    resize(contentSize);
    // Minimum and starting size are the same: the window can grow but never shrink below the size
    // it opened at.
    setMinimumSize(contentSize);
}

OnboardingWindow::~OnboardingWindow() = default;

QString OnboardingWindow::title(LoginFirstStep step)
{
    switch (step) {
    case LoginFirstStep::signIn:
        return QStringLiteral("Sign in to Quorvane");
    case LoginFirstStep::consentConfirm:
        return QStringLiteral("Finish creating your account");
    case LoginFirstStep::permissions:
        return QStringLiteral("Set up Quorvane");
    case LoginFirstStep::recordDemo:
        return QStringLiteral("Try it once");
    }
    // Any step value outside the four cases gets an empty title.
    return {};
}

void OnboardingWindow::setContent(OnboardingContent *content)
{
    m_content = content;
    // Taking the content as a child makes the window its owner; the latest call is what content()
    // returns.
    content->setParent(this);
    layout()->addWidget(content);
}

void OnboardingWindow::closeEvent(QCloseEvent *event)
{
    // Emitted for every close that reaches this handler and before the base handler runs, so
    // listeners still see the window open.
    Q_EMIT willClose();
    QWidget::closeEvent(event);
}

} // namespace quorvane
