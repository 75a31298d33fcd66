#pragma once

#include "Quorvane/dictation/Pasteboard.h"

namespace quorvane {

namespace platform {
class WaylandClipboard;
} // namespace platform

/// The pasteboard over the system clipboard (QClipboard's Clipboard mode, not the selection) and,
/// on a Wayland session, the Wayland clipboard as a program in the background may set it.
///
/// Where the compositor offers its clipboard-tool protocol, a write goes to the Wayland clipboard
/// object alone, which sets and reads back both the Wayland and the X11 (XWayland) clipboard;
/// otherwise it goes through Qt (X11, or XWayland on a Wayland session). Whether the text counts as
/// copied is decided by the check that shows what other programs will paste: those read-backs
/// where there are, otherwise Qt's read-back where it can be believed, otherwise no.
class ClipboardPasteboard final : public Pasteboard
{
public:
    /// Whether Qt's read-back after its own write shows what other programs get.
    enum class QtReadBack { trusted, untrusted };

    /// `wayland` may be null: there is no clipboard to reach beyond Qt's own.
    explicit ClipboardPasteboard(
        platform::WaylandClipboard *wayland = nullptr, QtReadBack qtReadBack = QtReadBack::trusted);

    /// Qt's read-back on the display platform `platformName` (QGuiApplication::platformName()).
    [[nodiscard]] static QtReadBack qtReadBackOn(const QString &platformName);

    /// Logs, once at start, how copies reach other programs, with a warning where dictations
    /// (written while another program has the focus) cannot be copied at all.
    void logRoute();

    [[nodiscard]] bool writeText(const QString &text) override;

private:
    platform::WaylandClipboard *m_wayland;
    QtReadBack m_qtReadBack;
};

} // namespace quorvane
