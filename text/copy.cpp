// The bounded copy TxtCopyN and its global-context entry StrCopyN.
#include "str.h"
#include "txt.h"

#include <cstring>

extern "C" {

char *TxtCopyN(const CpContext *context, char *dest, const char *src, uint16_t count) {
    if (context->dbcs == 0) {
        // Single-byte: a bounded copy that stops after the first NUL.
        const void *nul = std::memchr(src, 0, count);
        const size_t n = nul ? size_t(static_cast<const char *>(nul) - src) + 1 : count;
        std::memcpy(dest, src, n);
        return dest;
    }
    char *d = dest;
    const unsigned char *s = reinterpret_cast<const unsigned char *>(src);
    while (count != 0) {
        --count;
        unsigned char b = *s++;
        if (TxtIsLeadByte(context, b)) {
            if (count == 0) {
                *d = ' '; // no room for the trail: the lead becomes a space
                return dest;
            }
            --count;
            *d++ = char(b);
            b = *s++; // the trail, whatever its value
        }
        *d++ = char(b);
        if (b == 0)
            break;
    }
    return dest;
}

char *StrCopyN(char *dest, const char *src, uint32_t count) {
    return TxtCopyN(&DefaultCpContext, dest, src, uint16_t(count));
}

} // extern "C"
