#pragma once

#include "platform/KeyboardKeys.h"

namespace quorvane::platform {

/// Keyboards that send the keys whose device bits are in `reported`.
class FakeKeyboardKeys final : public KeyboardKeys
{
    Q_OBJECT
public:
    [[nodiscard]] bool keyboardsReport(quint64 flag) const override { return (reported & flag) != 0; }

    /// Keyboards were plugged in or out; those attached now send the keys in `keys`.
    void replug(quint64 keys)
    {
        reported = keys;
        Q_EMIT keyboardsChanged();
    }

    quint64 reported = ~quint64(0);
};

} // namespace quorvane::platform
