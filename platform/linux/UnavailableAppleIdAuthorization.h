#pragma once

#include "platform/AppleIdAuthorization.h"

namespace quorvane::platform {

/// Linux has no native Sign in with Apple sheet: the request fails at once. Callers ask
/// `isAvailable()` first and sign in through the browser instead.
class UnavailableAppleIdAuthorization final : public AppleIdAuthorization
{
public:
    static inline const QString errorDomain = QStringLiteral("dev.trelvo.account.apple-id");
    static constexpr int unavailableCode = 1;

    [[nodiscard]] bool isAvailable() const override { return false; }
    void perform(QWindow *anchor, const QList<Scope> &scopes, Completion completion) override;
};

} // namespace quorvane::platform
