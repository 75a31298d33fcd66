/*
 * Returns free heap memory in every arena to the system.
 */
#include "platform/linux/HeapTrim.h"

#include <malloc.h>

namespace quorvane::platform {

void giveFreeHeapBack()
{
    (void)malloc_trim(0);
}

} // namespace quorvane::platform
