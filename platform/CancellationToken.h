#pragma once

#include <exception>
#include <functional>
#include <memory>

namespace quorvane::platform {

/// Thrown by an operation that stopped because its caller cancelled it.
class CancelledError : public std::exception
{
public:
    [[nodiscard]] const char *what() const noexcept override { return "cancelled"; }
};

/// A shared cancellation flag that a caller hands down an asynchronous operation. Copies share
/// one flag; a default-constructed token is live (can be cancelled) like any other.
class CancellationToken
{
public:
    using CallbackId = int;

    CancellationToken();

    /// Sets the flag and runs the registered callbacks once.
    void cancel();
    [[nodiscard]] bool isCancelled() const;
    /// Throws CancelledError when cancelled.
    void throwIfCancelled() const;
    /// Runs `callback` on cancellation, at once when already cancelled. Returns its id.
    CallbackId onCancel(std::function<void()> callback);
    void removeCallback(CallbackId id);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace quorvane::platform
