#pragma once

// Memory for large buffers that are filled again and again (the deep scan's
// 64 MiB buffer): backed by huge pages where the system offers them, so that
// filling it costs a few page faults instead of thousands.

#include <cstddef>

namespace platform {

// Null when the memory cannot be had. Its content is undefined.
void* AllocateLargeBuffer(size_t bytes);
void FreeLargeBuffer(void* buffer, size_t bytes);

} // namespace platform
