#pragma once

#include "platform/MicrophoneAuthorization.h"

namespace quorvane::platform {

/// Linux desktops have no per-application microphone permission: access is authorised, and a
/// device that refuses to open is reported by the audio input itself.
class DesktopMicrophoneAuthorization final : public MicrophoneAuthorization
{
public:
    [[nodiscard]] Status status() const override { return Status::authorized; }
    [[nodiscard]] QCoro::Task<bool> requestAccess() override { co_return true; }
};

} // namespace quorvane::platform
