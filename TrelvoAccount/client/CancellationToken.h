#pragma once

#include "platform/CancellationToken.h"

namespace trelvo {

using quorvane::platform::CancellationToken;
using quorvane::platform::CancelledError;

} // namespace trelvo
