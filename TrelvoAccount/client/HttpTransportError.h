#pragma once

#include "platform/HttpTransportError.h"

namespace trelvo {

using quorvane::platform::HttpTransportError;

} // namespace trelvo
