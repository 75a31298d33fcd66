#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <functional>

namespace quorvane {

/// Request headers of the product's cloud API for the signed-in session, in the order they are
/// set: "Authorization", "X-Trelvo-Account-Id", "X-Trelvo-App", "X-Trelvo-Platform". Empty while
/// signed out.
using AuthorizationHeaders = QList<QPair<QString, QString>>;

/// Supplies the current authorisation headers; read on the main thread just before each request.
using AuthorizationHeadersProvider = std::function<AuthorizationHeaders()>;

} // namespace quorvane
