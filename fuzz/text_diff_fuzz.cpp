// SPDX-License-Identifier: MIT
// Differential fuzz target for the text family: each operation and its plain
// reference version run on the same text, context and count, and the first
// difference aborts.  Every text sits in a heap buffer of exactly its size
// (NUL included), so with AddressSanitizer a read past a text's NUL fails.
//
// Input: byte 0 chooses the context (low two bits: all-zero, the range
// 0x81-0x9F, code page 932 through the host, or the next seven bytes as dbcs
// and leadRanges); bytes 8-9 a count; byte 10 where the text ends and the
// pattern begins; the rest the bytes of both.
#include "text_reference.h"
#include <vorncd/str.h>
#include <vorncd/txt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Text {
    std::unique_ptr<char[]> p;
    size_t n; // bytes before the NUL
};

// Up to the first NUL of [data, data + size), in an exactly sized buffer.
Text place(const uint8_t *data, size_t size) {
    size_t n = 0;
    while (n < size && data[n] != 0)
        ++n;
    Text t{std::make_unique<char[]>(n + 1), n};
    std::memcpy(t.p.get(), data, n);
    t.p[n] = 0;
    return t;
}

[[noreturn]] void differ(const char *what) {
    std::fprintf(stderr, "text_diff_fuzz: %s differs from its reference\n", what);
    std::abort();
}

#define SAME(what, a, b)                                                                           \
    do {                                                                                           \
        if ((a) != (b))                                                                            \
            differ(what);                                                                          \
    } while (0)

CpContext contextOf(const uint8_t *h) {
    CpContext c{};
    switch (h[0] & 3) {
    case 1:
        c.leadRanges[0] = 0x81;
        c.leadRanges[1] = 0x9F;
        c.dbcs = 0x9F81;
        break;
    case 2:
        TxtInitContext(&c, 932, 0);
        break;
    case 3:
        c.dbcs = h[1] & 1 ? h[1] : 0;
        std::memcpy(c.leadRanges, h + 2, 6);
        break;
    default:
        break;
    }
    return c;
}

void copies(const CpContext &c, const Text &src, const Text &pre, uint16_t count) {
    const size_t size = pre.n + src.n + 2;
    for (int op = 0; op < 4; ++op) {
        const bool cut = op & 1, append = op & 2;
        std::vector<char> got(size, 'Z'), want(size, 'Z');
        if (append) {
            std::memcpy(got.data(), pre.p.get(), pre.n + 1);
            std::memcpy(want.data(), pre.p.get(), pre.n + 1);
        }
        char *r = append ? (cut ? TxtAppendNCut : TxtAppendN)(&c, got.data(), src.p.get(), count)
                         : (cut ? TxtCopyNCut : TxtCopyN)(&c, got.data(), src.p.get(), count);
        if (append)
            ref::appendN(&c, want.data(), src.p.get(), count, cut);
        else
            ref::copyN(&c, want.data(), src.p.get(), count, cut);
        SAME("copy result", r, got.data());
        if (got != want)
            differ(append ? "TxtAppendN/TxtAppendNCut" : "TxtCopyN/TxtCopyNCut");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 11)
        return 0;
    const CpContext c = contextOf(data);
    const uint16_t count = uint16_t(data[8] | data[9] << 8);
    const size_t rest = size - 11, split = rest ? data[10] % (rest + 1) : 0;
    const Text s = place(data + 11, split), t = place(data + 11 + split, rest - split);
    const char *x = s.p.get(), *p = t.p.get();

    copies(c, s, t, count);
    SAME("TxtLength", TxtLength(x), ref::length(x));
    SAME("TxtCompareNoCase", TxtCompareNoCase(&c, x, p), ref::compare(&c, x, p, false, 0));
    SAME("TxtCompareNNoCase", TxtCompareNNoCase(&c, x, p, count),
         ref::compare(&c, x, p, true, count));
    const size_t at = s.n ? count % (s.n + 1) : 0;
    SAME("TxtNextChar", TxtNextChar(&c, x + at), ref::nextChar(&c, x + at));
    SAME("TxtPrevChar", TxtPrevChar(&c, x, x + at), ref::prevChar(&c, x, x + at));
    const uint8_t ch = uint8_t(count >> 8);
    SAME("TxtFindChar", TxtFindChar(&c, x, ch), ref::findChar(&c, x, ch, false));
    SAME("TxtFindLastChar", TxtFindLastChar(&c, x, ch), ref::findChar(&c, x, ch, true));
    SAME("TxtFindStr", TxtFindStr(&c, x, p), ref::findStr(&c, x, p));
    {
        Text a = place(data + 11, split), b = place(data + 11, split);
        TxtNarrowSpaces(&c, a.p.get());
        ref::narrowSpaces(&c, b.p.get());
        if (std::memcmp(a.p.get(), b.p.get(), a.n + 1) != 0)
            differ("TxtNarrowSpaces");
    }

    // The byte helpers step through DefaultCpContext.
    DefaultCpContext = c;
    SAME("StrFindNoCase", StrFindNoCase(x, p), ref::findNoCase(x, p));
    SAME("StrSpan", StrSpan(x, p), ref::span(x, p));
    SAME("StrFindAny", StrFindAny(x, p), ref::findAny(x, p));
    SAME("StrCompare", StrCompare(x, p), ref::compareBytes(x, p, false, 0));
    SAME("StrCompareN", StrCompareN(x, p, count), ref::compareBytes(x, p, true, count));
    SAME("StrFindChar", StrFindChar(x, ch), ch ? ref::findChar(&c, x, ch, false) : x + s.n);
    std::memset(&DefaultCpContext, 0, sizeof DefaultCpContext);
    return 0;
}
