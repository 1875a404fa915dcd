// Reading and writing through host file handles.  Handles 0, 1 and 2 are the
// process's standard input, output and error.
#include "host_file.h"
#include "internal/host_internal.h"

#include <cerrno>
#include <unistd.h>

// Writes the whole buffer to one of the three standard descriptors, repeating write(2) until
// everything is out or an error stops it. The count in written is optional, starts at zero and,
// once writing has begun, tells how much went out even when the call fails.
extern "C" uint32_t DosWrite(uint32_t file, const void *buffer, uint32_t length,
                             uint32_t *written) {
    return host::guard([&]() -> uint32_t {
        if (uint32_t rc = host::fault("DosWrite"))
            return rc;
        if (written)
            *written = 0;
        if (file > 2)
            return ERROR_INVALID_HANDLE;
        if (!buffer && length)
            return ERROR_INVALID_PARAMETER;
        host::openShared(buffer, length);
        const char *p = static_cast<const char *>(buffer);
        uint32_t done = 0;
        while (done < length) {
            ssize_t n = write(int(file), p + done, length - done);
            if (n < 0) {
                // An interrupted write transferred nothing, so the same offset is tried again.
                if (errno == EINTR)
                    continue;
                if (written)
                    *written = done;
                return host::fromErrno(errno);
            }
            // A short write is normal on a pipe: 100 of 300 bytes leaves 200 for the next pass.
            done += uint32_t(n);
        }
        if (written)
            *written = done;
        return NO_ERROR;
    });
}
