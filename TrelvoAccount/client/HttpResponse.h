#pragma once

#include "platform/HttpResponse.h"

namespace trelvo {

using quorvane::platform::HttpResponse;

} // namespace trelvo
