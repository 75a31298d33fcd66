#pragma once

namespace trelvo {

/// Limits of the identity request throttle. Durations are in seconds.
struct IdentityThrottleOptions {
    /// Admissions allowed within any 60 s window.
    int maxRequestsPerMinute = 30;
    /// Consecutive failures that open the circuit.
    int circuitBreakerThreshold = 5;
    double circuitBreakerOpenDuration = 300;
    /// Upper bound of every retry delay, computed or from Retry-After.
    double maxBackoff = 300;
    /// Delay before the first retry, before jitter.
    double backoffBase = 1;
    /// Retries after the first attempt of an idempotent request.
    int maxRetries = 3;
};

} // namespace trelvo
