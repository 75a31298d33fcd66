#pragma once

#include <QString>

namespace quorvane {

/// The general pasteboard, written in one way everywhere: clear it, then set a plain-text string.
/// Main thread only.
class Pasteboard
{
public:
    virtual ~Pasteboard() = default;

    /// Replaces the contents with `text` (plain text only); true when the pasteboard holds it afterwards.
    [[nodiscard]] virtual bool writeText(const QString &text) = 0;
};

} // namespace quorvane
