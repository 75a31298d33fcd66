#include "TrelvoAccount/client/TokenRefresher.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <vector>

namespace trelvo {

struct TokenRefresher::Flight {
    bool done = false;
    std::optional<TasResponse> reply;
    std::exception_ptr error;
    std::vector<std::function<void()>> resumers;
};

struct TokenRefresher::State {
    std::shared_ptr<Flight> inFlight;
    QSet<QString> consumedTokens;
    std::optional<TasResponse> lastResult;
    bool unpersisted = false;
};

namespace {

/// Suspends until the flight ends or the waiter's token is cancelled, whichever comes first.
template <typename Flight> struct FlightAwaiter {
    std::shared_ptr<Flight> flight;
    CancellationToken token;
    CancellationToken::CallbackId callback = 0;

    bool await_ready() const { return flight->done || token.isCancelled(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        auto pending = std::make_shared<std::coroutine_handle<>>(handle);
        auto resumeOnce = [pending] {
            if (auto waiting = std::exchange(*pending, {}))
                waiting.resume();
        };
        flight->resumers.push_back(resumeOnce);
        // A cancel resumes on a later turn, so the canceller's stack is not re-entered.
        callback = token.onCancel([resumeOnce] {
            QMetaObject::invokeMethod(QCoreApplication::instance(), resumeOnce, Qt::QueuedConnection);
        });
    }
    void await_resume() { token.removeCallback(callback); }
};

} // namespace

TokenRefresher::TokenRefresher(TrelvoLogger logger)
    : m_state(std::make_shared<State>())
    , m_logger(std::move(logger))
{ }

TokenRefresher::~TokenRefresher() = default;

bool TokenRefresher::isRefreshing() const
{
    return m_state->inFlight != nullptr;
}

std::optional<TasResponse> TokenRefresher::lastResult() const
{
    return m_state->lastResult;
}

bool TokenRefresher::hasUnpersistedSession() const
{
    return m_state->unpersisted;
}

QCoro::Task<TasResponse> TokenRefresher::refresh(
    QString token, Perform perform, OnRotated onRotated, CancellationToken waiter)
{
    // Returned as explicit copies: co_return of a non-const lvalue would move out of the
    // shared result, which other callers still read.
    if (m_state->consumedTokens.contains(token) && m_state->lastResult)
        co_return TasResponse(*m_state->lastResult);

    std::shared_ptr<Flight> flight = m_state->inFlight;
    if (!flight) {
        flight = std::make_shared<Flight>();
        m_state->inFlight = flight;
        // Detached: dropping the task lets it run to its end on its own.
        (void)fly(flight, token, std::move(perform), std::move(onRotated), m_state, m_logger);
    }
    // A named awaiter: a temporary one holding a shared_ptr is released twice by this compiler.
    FlightAwaiter<Flight> awaiter { flight, waiter };
    co_await awaiter;
    if (!flight->done)
        throw CancelledError();
    if (flight->error)
        std::rethrow_exception(flight->error);
    co_return TasResponse(*flight->reply);
}

QCoro::Task<void> TokenRefresher::fly(std::shared_ptr<Flight> flight, QString token, Perform perform,
    OnRotated onRotated, std::weak_ptr<State> weakState, TrelvoLogger logger)
{
    std::optional<RefreshOutcome> outcome;
    std::exception_ptr error;
    try {
        outcome = co_await perform();
    } catch (...) {
        error = std::current_exception();
    }

    if (outcome) {
        std::optional<TrelvoError> persistFailure;
        if (onRotated) {
            try {
                onRotated(token, outcome->reply);
            } catch (const TrelvoError &failure) {
                persistFailure = failure;
            }
        }
        if (persistFailure) {
            // The service has consumed the old refresh token: the new one now lives only in
            // memory. It stays usable for this run; the host must hear that it was not saved.
            TrelvoLogFields fields { { QStringLiteral("class"), QStringLiteral("persist") },
                { QStringLiteral("error"), persistFailure->description() } };
            trelvoLog(logger, TrelvoLogLevel::error, QStringLiteral("session_persist_failed"), fields);
        }
        if (auto state = weakState.lock()) {
            state->consumedTokens.insert(token);
            state->lastResult = outcome->reply;
            state->unpersisted = persistFailure.has_value();
        }
        if (outcome->raiseAfterwards)
            error = std::make_exception_ptr(*outcome->raiseAfterwards);
        else
            flight->reply = outcome->reply;
    }
    flight->error = error;
    if (auto state = weakState.lock(); state && state->inFlight == flight)
        state->inFlight.reset();
    flight->done = true;
    const auto resumers = std::move(flight->resumers);
    for (const auto &resume : resumers)
        resume();
}

} // namespace trelvo
