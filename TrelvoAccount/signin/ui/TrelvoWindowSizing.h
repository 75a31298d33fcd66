#pragma once

#include <QSize>
#include <QString>

#include <optional>

class QScreen;

namespace trelvo {

/// The preferred size of the window that hosts the sign-in step: 520 x 640, each side reduced to
/// 92 % of a smaller work area (the screen without its panels).
class TrelvoWindowSizing
{
public:
    enum class WindowStep { signIn };

    /// "signIn".
    [[nodiscard]] static QString rawValue(WindowStep step);
    /// The step of a raw value; none for any other text.
    [[nodiscard]] static std::optional<WindowStep> windowStep(const QString &raw);

    static constexpr QSize signInNaturalSize { 520, 640 };

    /// For `screen`'s available area; the natural size without a screen.
    [[nodiscard]] static QSize preferredWindowSize(const QScreen *screen, WindowStep step);
    /// For a work area of `workArea`; exactly the natural size unless both sides are positive.
    [[nodiscard]] static QSize preferredWindowSize(QSize workArea, WindowStep step);
};

} // namespace trelvo
