#pragma once

#include "TrelvoAccount/client/CancellationToken.h"
#include "TrelvoAccount/client/HttpRequest.h"
#include "TrelvoAccount/client/SendResult.h"
#include "platform/HttpTransport.h"

namespace trelvo {

/// The account library sends through the app's shared HTTP layer.
using quorvane::platform::HttpTransport;

} // namespace trelvo
