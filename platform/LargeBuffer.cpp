#include "LargeBuffer.h"

#include <sys/mman.h>

namespace platform {

void* AllocateLargeBuffer(size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    // Advice only: without transparent huge pages the buffer works as well.
    ::madvise(p, bytes, MADV_HUGEPAGE);
    return p;
}

void FreeLargeBuffer(void* buffer, size_t bytes)
{
    if (buffer)
        ::munmap(buffer, bytes);
}

} // namespace platform
