#pragma once

#include "platform/UpdaterBackend.h"

namespace quorvane::platform {

/// How the update backend talks to the user. The backend never downloads anything: taking an
/// offered update means opening its download page in the browser.
class UpdatePrompt
{
public:
    virtual ~UpdatePrompt() = default;
    virtual void offerUpdate(const UpdateItem &item, const QString &currentVersion) = 0;
    virtual void showUpToDate(const QString &currentVersion) = 0;
    virtual void showCheckFailed(const QString &message) = 0;
};

} // namespace quorvane::platform
