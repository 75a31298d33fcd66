#pragma once

#include <QString>

namespace quorvane::platform {

/// Opens a pane of the system's settings, addressed by its settings address.
class SystemSettingsOpener
{
public:
    virtual ~SystemSettingsOpener() = default;
    /// Returns whether something was opened.
    virtual bool open(const QString &address) = 0;
};

} // namespace quorvane::platform
