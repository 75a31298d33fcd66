#pragma once

#include <cstdlib>
#include <memory>

namespace quorvane::platform {

/// Frees a reply, event or error of xcb with the C allocator, as xcb asks.
struct XcbFree {
    void operator()(void *pointer) const { std::free(pointer); }
};

/// One reply, event or error of xcb, owned.
template <typename T> using XcbPointer = std::unique_ptr<T, XcbFree>;

} // namespace quorvane::platform
