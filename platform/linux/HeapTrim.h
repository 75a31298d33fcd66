#pragma once

namespace quorvane::platform {

/// Gives the free memory of the process's heaps back to the system, in every arena and wherever
/// in the heap it lies (the allocator itself returns only free memory at the end of a heap, and
/// only past a threshold). For after a large structure was freed among memory still in use, such
/// as a window's data let go of when it closes.
void giveFreeHeapBack();

} // namespace quorvane::platform
