#pragma once

#include "Quorvane/dictation/Pasteboard.h"

namespace quorvane {

/// The pasteboard over the system clipboard (QClipboard's Clipboard mode, not the selection).
class ClipboardPasteboard final : public Pasteboard
{
public:
    [[nodiscard]] bool writeText(const QString &text) override;
};

} // namespace quorvane
