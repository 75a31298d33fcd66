#pragma once

class QWidget;

namespace quorvane {

/// Bringing one of the app's windows back to the user.
namespace WindowFront {

/// Takes `window` out of the minimised state, keeping it maximised or full screen if it was.
/// Every path that shows a window again does this first: raising or activating a minimised
/// window leaves it minimised, and the app would seem to do nothing.
void restore(QWidget *window);

} // namespace WindowFront

} // namespace quorvane
