#pragma once

#include "TrelvoAccount/client/CancellationToken.h"
#include "TrelvoAccount/client/TasResponse.h"
#include "TrelvoAccount/client/TrelvoError.h"
#include "TrelvoAccount/client/TrelvoLogger.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace trelvo {

/// What one refresh request produced: the session reply, and an error to raise once the reply
/// has been secured (a 2xx reply that also demanded a newer app version).
struct RefreshOutcome {
    TasResponse reply;
    std::optional<TrelvoError> raiseAfterwards;
};

/// Lets one refresh run at a time and never sends a refresh token that was already exchanged:
/// callers that arrive while a refresh runs share its outcome, and a consumed token answers with
/// the latest reply without a request. The refresh runs detached from its callers, so a caller
/// that gives up (its token cancelled) leaves the refresh and the other callers intact.
/// Used from one thread.
class TokenRefresher
{
public:
    using Perform = std::function<QCoro::Task<RefreshOutcome>()>;
    /// Persists a rotated session. It runs before any caller gets the reply, and may throw a
    /// TrelvoError to report that the session could not be saved.
    using OnRotated = std::function<void(const QString &usedRefreshToken, const TasResponse &reply)>;

    explicit TokenRefresher(TrelvoLogger logger = {});
    ~TokenRefresher();
    TokenRefresher(const TokenRefresher &) = delete;
    TokenRefresher &operator=(const TokenRefresher &) = delete;

    /// The refreshed session for `token`. Throws the refresh's error, or CancelledError when
    /// `waiter` is cancelled first.
    QCoro::Task<TasResponse> refresh(
        QString token, Perform perform, OnRotated onRotated = {}, CancellationToken waiter = {});

    [[nodiscard]] bool isRefreshing() const;
    [[nodiscard]] std::optional<TasResponse> lastResult() const;
    /// True while the latest rotated session exists only in memory because saving it failed.
    [[nodiscard]] bool hasUnpersistedSession() const;

private:
    struct Flight;
    struct State;
    static QCoro::Task<void> fly(std::shared_ptr<Flight> flight, QString token, Perform perform, OnRotated onRotated,
        std::weak_ptr<State> state, TrelvoLogger logger);

    std::shared_ptr<State> m_state;
    TrelvoLogger m_logger;
};

} // namespace trelvo
