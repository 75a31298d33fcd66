#pragma once

#include "platform/HttpRequest.h"

namespace trelvo {

using quorvane::platform::HttpRequest;

} // namespace trelvo
