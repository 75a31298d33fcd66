#pragma once

#include "Quorvane/dictation/Pasteboard.h"

namespace quorvane {

namespace platform {
class WaylandClipboard;
} // namespace platform

/// The pasteboard over the system clipboard (QClipboard's Clipboard mode, not the selection) and,
/// on a Wayland session, the Wayland clipboard as a program in the background may set it.
///
/// Every write goes through Qt first (X11, or XWayland on a Wayland session), then to the Wayland
/// clipboard where the compositor offers its clipboard-tool protocol. Whether the text counts as
/// copied is decided by the one check that shows what other programs will paste: the Wayland
/// read-back where there is one, otherwise Qt's read-back where it can be believed, otherwise no.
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
