// Shared memory objects.  This host does not provide them yet: every request
// is refused with a code, so callers take their failure path.
#include "internal/host_internal.h"
#include "host_memory.h"

namespace host {

uint32_t freeShared(void *) noexcept { return ERROR_INVALID_ADDRESS; }

} // namespace host

extern "C" uint32_t DosAllocSharedMem(void **, const char *, uint32_t, uint32_t) {
    if (uint32_t rc = host::fault("DosAllocSharedMem"))
        return rc;
    return ERROR_NOT_SUPPORTED;
}

extern "C" uint32_t DosGetSharedMem(void *, uint32_t) {
    if (uint32_t rc = host::fault("DosGetSharedMem"))
        return rc;
    return ERROR_INVALID_ADDRESS;
}

extern "C" uint32_t DosGiveSharedMem(void *, uint32_t, uint32_t) {
    if (uint32_t rc = host::fault("DosGiveSharedMem"))
        return rc;
    return ERROR_INVALID_ADDRESS;
}
