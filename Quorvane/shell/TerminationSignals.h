#pragma once

class QCoreApplication;

namespace quorvane {

/// SIGTERM (log-out, `kill`) and SIGINT. Until the event loop runs they end the process at once,
/// whatever start-up is doing (a hung keyring, a slow folder); once it runs they quit through the
/// loop like Quit does, so the stores' last writes are drained. A second signal while that quit
/// is under way ends the process at once.
namespace TerminationSignals {

/// Installs the handlers; call first thing after the application object exists.
void install(QCoreApplication &app);
/// From here on a signal quits through the event loop; call right before running it.
void quitThroughEventLoop();

} // namespace TerminationSignals

} // namespace quorvane
