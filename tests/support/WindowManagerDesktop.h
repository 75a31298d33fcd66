#pragma once

#include "tests/support/XvfbDisplay.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

namespace quorvane::test {

/// A private X server with a window manager (Xvfb and openbox, from scripts/install-deps), for
/// the windows' cases that need one: what a window manager does (frames, focus, stacking) never
/// happens on the suite's offscreen platform. The cases run in a copy of the test program on it
/// (`runCases`); both end with the object.
class WindowManagerDesktop
{
public:
    /// Set to "1" in the environment of the copy that runs the cases.
    static inline const QString marker = QStringLiteral("QUORVANE_TEST_UNDER_WINDOW_MANAGER");
    /// The X server (":N") the desktop is shown in and its pointer moves on, where the cases send
    /// real pointer events and look at what is seen: a compositor's output window's; DISPLAY when
    /// unset.
    static inline const QString screenDisplay = QStringLiteral("QUORVANE_TEST_SCREEN_DISPLAY");

    WindowManagerDesktop() = default;
    ~WindowManagerDesktop();
    WindowManagerDesktop(const WindowManagerDesktop &) = delete;
    WindowManagerDesktop &operator=(const WindowManagerDesktop &) = delete;

    /// Why it cannot run here, or empty.
    [[nodiscard]] static QString missingTools();
    /// Starts the X server with one screen of `size` and the window manager on it, and returns
    /// once the window manager manages windows; false, with `whyNot` saying why, when it could not.
    [[nodiscard]] bool start(QSize size, QString &whyNot);
    /// The environment of a program on this desktop (Qt's X11 platform), with `marker` set.
    [[nodiscard]] QProcessEnvironment environment() const;

    /// Returns once the window manager on this process's X server has handled everything this
    /// process's windows asked of it so far (a window shown, closed or destroyed): it answers a
    /// question asked after them only once it has. A window manager behind takes a window already
    /// gone for one still to frame, and shows that frame for a moment. False when it gave no
    /// answer within 30 s.
    [[nodiscard]] static bool caughtUp();
    /// Whether this process was started by `runCases` on such a desktop.
    [[nodiscard]] static bool runsUnderOne();
    /// Runs the cases `filter` selects in a copy of this test program on `environment`; the
    /// calling test fails unless exactly `cases` of them ran, none skipped, and all passed.
    static void runCases(const QProcessEnvironment &environment, const QString &filter, int cases = 1);

private:
    XvfbDisplay m_display;
    QTemporaryDir m_runtime;
    QProcess m_manager;
};

} // namespace quorvane::test
