#pragma once

#include "platform/UpdaterBackend.h"

namespace quorvane::platform {

/// An update backend driven by the test: it counts the checks asked for, and the test plays the
/// backend's answers (`findUpdate`, `finishCycle`) through the delegate.
class FakeUpdaterBackend final : public UpdaterBackend
{
    Q_OBJECT
public:
    static inline const QString domain = QStringLiteral("fake-updater");

    [[nodiscard]] bool canCheck() const override { return m_canCheck; }
    void checkInteractive() override { ++interactiveChecks; }
    void checkBackground() override { ++backgroundChecks; }
    [[nodiscard]] QString frameworkDomain() const override { return domain; }

    void setCanCheck(bool canCheck)
    {
        if (canCheck == m_canCheck)
            return;
        m_canCheck = canCheck;
        Q_EMIT canCheckChanged(canCheck);
    }
    [[nodiscard]] QSet<QString> allowedChannels() const { return delegate()->allowedChannels(); }
    void findUpdate(const UpdateItem &item) { delegate()->didFindValidUpdate(item); }
    void finishCycle(UpdateCheckKind kind, const std::optional<UpdateError> &error = std::nullopt)
    {
        delegate()->didFinishUpdateCycle(kind, error);
    }

    int interactiveChecks = 0;
    int backgroundChecks = 0;

private:
    bool m_canCheck = false;
};

} // namespace quorvane::platform
