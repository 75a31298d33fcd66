#pragma once

#include "TrelvoAccount/client/HttpResponse.h"

#include <QByteArray>

namespace trelvo {

/// A reply as a transport returns it: the body and the head.
struct SendResult {
    QByteArray data;
    HttpResponse response;
};

} // namespace trelvo
