#pragma once

namespace quorvane {

/// The application's entry point: builds the services, runs the event loop, drains the
/// stores' write queues at quit.
int runQuorvane(int argc, char **argv);

} // namespace quorvane
