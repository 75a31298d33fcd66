#pragma once

#include "TrelvoAccount/client/HttpResponse.h"

namespace trelvo {

/// A reply as a send operation returns it: the body (`data`) and the head (`response`).
using SendResult = quorvane::platform::HttpReply;

} // namespace trelvo
