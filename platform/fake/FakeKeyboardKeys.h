#pragma once

#include "platform/KeyboardKeys.h"

namespace quorvane::platform {

/// Keyboards that send the keys whose device bits are in `reported`.
class FakeKeyboardKeys final : public KeyboardKeys
{
public:
    [[nodiscard]] bool keyboardsReport(quint64 flag) const override { return (reported & flag) != 0; }

    quint64 reported = ~quint64(0);
};

} // namespace quorvane::platform
