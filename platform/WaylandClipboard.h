#pragma once

#include <QString>

namespace quorvane::platform {

/// The Wayland session's clipboard, as a program in the background (no window, no input focus)
/// can set it: through the compositor's protocol for clipboard tools, where it offers one, and the
/// X11 clipboard of its XWayland as well. A write is read back on each side, as another program
/// would paste it. Main thread only.
class WaylandClipboard
{
public:
    /// What the compositor lets a program without the focus do.
    enum class Access {
        /// No Wayland session, or its compositor cannot be reached.
        none,
        /// Only the program with the input focus may set the clipboard (no clipboard-tool protocol).
        focusOnly,
        /// The clipboard-tool protocol is offered: writes from the background work and can be checked.
        background,
    };

    /// What became of one write.
    enum class WriteOutcome {
        /// Nothing was written: `access()` is not `background`.
        unavailable,
        /// Written, and each clipboard read back holds exactly the text.
        verified,
        /// Written, but a read-back failed or returned something else.
        notVerified,
    };

    virtual ~WaylandClipboard() = default;

    [[nodiscard]] virtual Access access() = 0;
    /// Makes `text` (plain text) the clipboard and reads it back. The previous text written here is
    /// offered no longer from then on, whatever the outcome (pastes of it under way run to their end).
    [[nodiscard]] virtual WriteOutcome writeText(const QString &text) = 0;
};

} // namespace quorvane::platform
