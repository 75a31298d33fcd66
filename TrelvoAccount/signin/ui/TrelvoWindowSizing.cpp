/*
 * Computes the sign-in window's size from a screen's work area and converts the step enum to and
 * from its text form. The QScreen overload only takes the available area and hands it to the QSize
 * overload; a null screen passes a default QSize, whose sides are negative.
 */
#include "TrelvoAccount/signin/ui/TrelvoWindowSizing.h"

#include <QScreen>

#include <algorithm>

namespace trelvo {

QString TrelvoWindowSizing::rawValue(WindowStep step)
{
    switch (step) {
    case WindowStep::signIn:
        return QStringLiteral("signIn");
    }
    return {};
}

std::optional<TrelvoWindowSizing::WindowStep> TrelvoWindowSizing::windowStep(const QString &raw)
{
    if (raw == rawValue(WindowStep::signIn))
        return WindowStep::signIn;
    return std::nullopt;
}

QSize TrelvoWindowSizing::preferredWindowSize(const QScreen *screen, WindowStep step)
{
    return preferredWindowSize(screen ? screen->availableGeometry().size() : QSize(), step);
}

QSize TrelvoWindowSizing::preferredWindowSize(QSize workArea, WindowStep step)
{
    switch (step) {
    case WindowStep::signIn:
        break;
    }
    if (workArea.width() <= 0 || workArea.height() <= 0)
        return signInNaturalSize;
    // Example: a 1000 x 600 work area gives min(920, 520) = 520 wide and min(552, 640) = 552 high.
    return { int(std::min(0.92 * workArea.width(), double(signInNaturalSize.width()))),
        int(std::min(0.92 * workArea.height(), double(signInNaturalSize.height()))) };
}

} // namespace trelvo
