#pragma once

#include "Quorvane/history/DictationSyncService.h"

#include <memory>

namespace quorvane::test {

/// A sync client of `history`, signed in with a session of no particular account, sending through
/// `network` to the product API at `base`. Analytics go nowhere and the one-time backfill counts
/// as done, so that only what a test starts reaches the service.
inline std::unique_ptr<DictationSyncService> signedInSync(TranscriptHistory &history, platform::HttpTransport &network,
    platform::Defaults &defaults, const platform::Clock &clock, const QUrl &base)
{
    DictationSyncService::Dependencies deps;
    deps.history = &history;
    deps.authorizationHeaders = []() {
        return AuthorizationHeaders { { QStringLiteral("Authorization"), QStringLiteral("Bearer tas_test") } };
    };
    deps.network = &network;
    deps.defaults = &defaults;
    deps.clock = &clock;
    deps.productApi = base;
    deps.track = [](const QString &, const QVariantMap &) {};
    auto sync = std::make_unique<DictationSyncService>(std::move(deps));
    defaults.setValue(DictationSyncService::didBackfillKey, true);
    return sync;
}

} // namespace quorvane::test
