#pragma once

namespace trelvo {

/// The account library's log levels, in rising severity.
enum class TrelvoLogLevel { debug, info, warning, error };

} // namespace trelvo
