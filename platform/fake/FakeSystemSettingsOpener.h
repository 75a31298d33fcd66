/*
 * Records each settings address opened, in order, and reports every open as successful, so tests
 * can check which addresses were asked for.
 */
#pragma once

#include "platform/SystemSettingsOpener.h"

#include <QStringList>

namespace quorvane::platform {

/// Records the settings addresses opened.
class FakeSystemSettingsOpener final : public SystemSettingsOpener
{
public:
    bool open(const QString &address) override
    {
        m_opened.append(address);
        return true;
    }
    [[nodiscard]] const QStringList &opened() const { return m_opened; }

private:
    QStringList m_opened;
};

} // namespace quorvane::platform
