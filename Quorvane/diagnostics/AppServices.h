#pragma once

namespace quorvane {

namespace platform {
class Defaults;
class Clock;
class SystemLog;
class BundleInfo;
} // namespace platform

/// Process-wide platform services for the few shared helpers that the design makes static
/// (`Log`, `DeviceID`, `Constants`). Everything else receives its services through its constructor.
/// Built on first use over the real backends.
namespace AppServices {
[[nodiscard]] platform::Defaults &defaults();
[[nodiscard]] const platform::Clock &clock();
[[nodiscard]] platform::SystemLog &systemLog();
[[nodiscard]] const platform::BundleInfo &bundle();
} // namespace AppServices

} // namespace quorvane
