#pragma once

#include <cstdint>

namespace trelvo {

/// The fixed status numbers that storage failures carry (and `keychainFailure` shows the user).
/// The Secret Service reports errors as error domains and codes, not numbers, so each kind of
/// failure gets one stable number here.
namespace KeychainStatus {
inline constexpr std::int32_t success = 0;
/// No item under that service and key.
inline constexpr std::int32_t itemNotFound = -25300;
/// Any failure not listed below.
inline constexpr std::int32_t unknownFailure = -26000;
/// No Secret Service on the session bus (no bus, no daemon, or it did not answer).
inline constexpr std::int32_t serviceUnavailable = -26001;
/// The collection is locked and was not unlocked.
inline constexpr std::int32_t locked = -26002;
/// The service refused access or the user dismissed its prompt.
inline constexpr std::int32_t accessDenied = -26003;
/// The stored item holds something other than a byte value.
inline constexpr std::int32_t invalidData = -26004;
/// The Secret Service did not answer within the call time-out (a hung service, or an unlock
/// prompt nobody answered).
inline constexpr std::int32_t timedOut = -26005;
} // namespace KeychainStatus

} // namespace trelvo
