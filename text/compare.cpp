// Case-insensitive comparison: TxtAsciiUpper, TxtCompareNoCase and
// TxtCompareNNoCase.
//
// Only the ASCII letters fold.  The result is the difference of the first
// differing (folded) bytes, taken as unsigned, so it lies in -255..255.
// Under a double-byte context the lead-byte test looks at the first text's
// byte alone; a lead byte and its trail compare unfolded.
#include "internal/text_internal.h"
#include "txt.h"

namespace {

using text::bytes;

inline unsigned upper(unsigned char b) { return unsigned(b - 'a') < 26u ? b - 0x20u : b; }

// Single-byte: runs of exactly equal bytes go at the library scan's speed;
// at each stop the bytes are folded and either decide or are passed.
int16_t compareSingle(const unsigned char *a, const unsigned char *b, size_t limit) {
    size_t i = 0;
    for (;;) {
        i += text::firstStop(a + i, b + i, limit - i);
        if (i == limit)
            return 0;
        const unsigned ua = upper(a[i]), ub = upper(b[i]);
        if (ua != ub)
            return int16_t(int(ua) - int(ub));
        if (a[i] == 0)
            return 0;
        ++i;
    }
}

// Double-byte: the walk, with the count (when bounded) checked before every
// pair and again before the trails of a double-byte character.
int16_t compareDouble(const CpContext *context, const unsigned char *a, const unsigned char *b, bool bounded,
                      uint16_t count) {
    const text::LeadSet set = text::leadSetOf(context);
    for (;;) {
        if (bounded) {
            if (count == 0)
                return 0;
            --count;
        }
        unsigned x = *a++, y = *b++;
        if (text::isLead(set, static_cast<unsigned char>(x))) {
            if (x == y) {
                if (bounded) {
                    if (count == 0)
                        return 0;
                    --count;
                }
                x = *a++;
                y = *b++;
            }
        } else {
            x = upper(static_cast<unsigned char>(x));
            y = upper(static_cast<unsigned char>(y));
        }
        if (x != y)
            return int16_t(int(x) - int(y));
        if (x == 0)
            return 0;
    }
}

} // namespace

extern "C" {

uint8_t TxtAsciiUpper(uint8_t byte) { return uint8_t(upper(byte)); }

int16_t TxtCompareNoCase(const CpContext *context, const char *s1, const char *s2) {
    if (context->dbcs == 0)
        return compareSingle(bytes(s1), bytes(s2), SIZE_MAX);
    return compareDouble(context, bytes(s1), bytes(s2), false, 0);
}

int16_t TxtCompareNNoCase(const CpContext *context, const char *s1, const char *s2, uint16_t count) {
    if (context->dbcs == 0)
        return compareSingle(bytes(s1), bytes(s2), count);
    return compareDouble(context, bytes(s1), bytes(s2), true, count);
}

} // extern "C"
