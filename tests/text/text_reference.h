/* SPDX-License-Identifier: MIT */
// Plain versions of the text family, written straight from their byte-by-byte
// definitions with no short-cuts, for the tests and the differential fuzzer
// to hold the real operations against.  Each takes the context (or, for the
// byte helpers, DefaultCpContext) exactly as the real one does.
//
// One reading is ours: a NUL is never taken for a lead byte by a walk, even
// under a range from 0 up, because the text ends there.
#pragma once

#include <vorncd/str.h>
#include <vorncd/txt.h>

#include <cstddef>
#include <cstdint>

namespace ref {

inline bool lead(const CpContext *c, unsigned char b) {
    return b != 0 && TxtIsLeadByte(c, b) != 0;
}
// Folds ASCII letters only, whatever the locale: 'a' (0x61) becomes 0x41, while 0xE9 stays as it
// is.
inline unsigned upper(unsigned char b) {
    return (b >= 'a' && b <= 'z') ? b - 0x20u : b;
}
// Bytes from 0x80 up must count as 128 to 255 even where char is signed, or differences and range
// tests would come out wrong.
inline const unsigned char *u(const char *p) {
    return reinterpret_cast<const unsigned char *>(p);
}

// The limit is tested before the byte is read, so at most 65535 bytes are read and the result fits
// its type.
inline uint16_t length(const char *s) {
    uint32_t n = 0;
    while (n < 0xFFFF && s[n] != 0)
        ++n;
    return uint16_t(n);
}

// TxtCopyN (cut false) and TxtCopyNCut (cut true).
inline char *copyN(const CpContext *c, char *dest, const char *src, uint16_t count, bool cut) {
    char *d = dest;
    const unsigned char *s = u(src);
    // Without double-byte characters this copies up to and including the NUL. If count runs out
    // first no NUL is written: "abc" with count 2 leaves just "ab".
    if (c->dbcs == 0) {
        while (count > 0) {
            --count;
            if ((*d++ = char(*s++)) == 0)
                break;
        }
        return dest;
    }
    for (;;) {
        if (count == 0)
            return dest;
        --count;
        unsigned char b = *s++;
        if (lead(c, b)) {
            if (count == 0) {
                // A lead byte with no count left for its trail is never stored alone. For 'A' 0x82
                // '\' with count 2 the plain form writes "A " without a NUL, and the cutting form
                // writes 'A' and a NUL.
                if (!cut) {
                    *d = ' ';
                    return dest;
                }
                b = 0;
            } else {
                --count;
                *d++ = char(b);
                // The trail may be the NUL. It is then stored behind the lead byte and ends the
                // copy below.
                b = *s++;
            }
        }
        *d++ = char(b);
        if (b == 0)
            return dest;
    }
}

// count limits the bytes added, not the total length. The end of dest is found byte by byte, so a
// lead byte standing last there does not hide the NUL.
inline char *appendN(const CpContext *c, char *dest, const char *src, uint16_t count, bool cut) {
    char *d = dest;
    while (*d != 0)
        ++d;
    copyN(c, d, src, count, cut);
    return dest;
}

// TxtCompareNoCase (bounded false) and TxtCompareNNoCase.
inline int16_t compare(const CpContext *c, const char *s1, const char *s2, bool bounded,
                       uint16_t count) {
    const unsigned char *p = u(s1), *q = u(s2);
    const bool dbcs = c->dbcs != 0;
    for (;;) {
        if (bounded) {
            if (count == 0)
                return 0;
            --count;
        }
        unsigned a = *p++, b = *q++;
        // Only the first text's byte decides whether a pair starts here. Different leads are
        // subtracted unfolded.
        if (dbcs && lead(c, uint8_t(a))) {
            if (a == b) {
                if (bounded) {
                    // A pair costs two counts. When the first was the last one, the trails go
                    // unread: 0x82 'a' against 0x82 'A' is 0 with count 1 and 0x20 with count 2.
                    if (count == 0)
                        return 0;
                    --count;
                }
                a = *p++;
                b = *q++;
            }
        } else {
            a = upper(uint8_t(a));
            b = upper(uint8_t(b));
        }
        if (a != b)
            return int16_t(int(a) - int(b));
        // This also ends the walk when both trails are the NUL.
        if (a == 0)
            return 0;
    }
}

// A lead byte right before the NUL counts as one byte, so the step lands on the NUL and not behind
// it. From the NUL itself the result lies past the text, so loops must test for the end first.
inline const char *nextChar(const CpContext *c, const char *p) {
    if (c->dbcs != 0 && lead(c, u(p)[0]) && p[1] != 0)
        return p + 2;
    return p + 1;
}

inline const char *prevChar(const CpContext *c, const char *start, const char *pos) {
    if (c->dbcs == 0)
        return pos - 1;
    const char *result = pos - 1;
    // Whether a byte is a lead or a trail can only be told from the start. In 'A' 0x82 '\' 'C'
    // with pos at 3 the walk visits 0 and 1, then reaches 3, so the answer is 1.
    for (const char *cur = start; cur < pos; cur += lead(c, u(cur)[0]) ? 2 : 1)
        result = cur;
    return result;
}

// Walks characters from s; calls nothing, answers the first (or last) one-byte
// character equal to ch.
inline const char *findChar(const CpContext *c, const char *s, unsigned char ch, bool last) {
    const char *found = nullptr;
    if (ch == 0)
        return nullptr;
    for (const unsigned char *p = u(s);;) {
        const unsigned char b = *p;
        if (b == 0)
            break;
        if (c->dbcs != 0 && lead(c, b)) {
            // Stepping two bytes here would pass the NUL.
            if (p[1] == 0)
                break;
            p += 2;
            continue;
        }
        if (b == ch) {
            found = reinterpret_cast<const char *>(p);
            if (!last)
                break;
        }
        ++p;
    }
    return found;
}

inline const char *findStr(const CpContext *c, const char *s, const char *t) {
    const unsigned char t0 = u(t)[0];
    // An empty pattern takes this branch too, and findChar answers null for its 0, so it is never
    // found.
    if (!lead(c, t0)) {
        for (;;) {
            s = findChar(c, s, t0, false);
            if (!s)
                return nullptr;
            size_t i = 1;
            for (;; ++i) {
                if (t[i] == 0)
                    return s;
                // The text ended inside the pattern, and any later start would have even fewer
                // bytes left.
                if (s[i] == 0)
                    return nullptr;
                if (s[i] != t[i])
                    break;
            }
            s += 1;
        }
    }
    for (;;) {
        // The walk to a character that starts with t0.
        for (;;) {
            const unsigned char b = u(s)[0];
            if (b == 0)
                return nullptr;
            // Tested before the pair step, so a lead byte standing right before the NUL can still
            // match.
            if (b == t0)
                break;
            if (lead(c, b)) {
                if (s[1] == 0)
                    return nullptr;
                s += 2;
            } else {
                s += 1;
            }
        }
        size_t i = 1;
        for (;; ++i) {
            if (t[i] == 0)
                return s;
            if (s[i] == 0)
                return nullptr;
            if (s[i] != t[i])
                break;
        }
        // Passes the whole character so that its trail is not tried as a start: 0x82 0x82 'b' does
        // not contain 0x82 'b'.
        s += s[1] == 0 ? 1 : 2;
        if (*s == 0)
            return nullptr;
    }
}

inline void narrowSpaces(const CpContext *c, char *s) {
    if (c->dbcs == 0)
        return;
    unsigned char *p = reinterpret_cast<unsigned char *>(s);
    while (*p != 0) {
        if (lead(c, *p)) {
            // Looked at only where a character starts, so in 0x82 0x81 0x40 the 0x81 is a trail
            // and stays. Two spaces replace the two bytes, which keeps the length.
            if (*p == 0x81 && p[1] == 0x40) {
                p[0] = p[1] = ' ';
                p += 2;
                continue;
            }
            if (p[1] == 0)
                return;
            p += 2;
        } else {
            ++p;
        }
    }
}

// The byte helpers' searches, stepping with the reference nextChar over
// DefaultCpContext.
inline unsigned char fold(unsigned char b) {
    return uint8_t(upper(b));
}

inline const char *findNoCase(const char *text, const char *pattern) {
    const CpContext *c = &DefaultCpContext;
    if (*text == 0)
        return nullptr;
    const char *cur = text;
    for (;;) {
        // An empty pattern matches no byte before the NUL, so the answer is null.
        while (fold(u(cur)[0]) != fold(u(pattern)[0])) {
            cur = nextChar(c, cur);
            if (*cur == 0)
                return nullptr;
        }
        const char *p = pattern, *q = cur;
        while (*p != 0) {
            // Only the first byte of each character is compared: under a lead range holding 0x82,
            // the pattern 0x82 'a' is found in 0x82 'b'.
            if (fold(u(p)[0]) != fold(u(q)[0]))
                break;
            p = nextChar(c, p);
            q = nextChar(c, q);
        }
        if (*p == 0)
            return cur;
        cur = nextChar(c, cur);
        if (*cur == 0)
            return nullptr;
    }
}

// Counts bytes, trails included, though membership goes by first bytes: 0x82 'x' 'a' with the set
// 0x82 gives 2 when 0x82 is a lead.
inline uint32_t span(const char *text, const char *set) {
    const CpContext *c = &DefaultCpContext;
    const char *p = text;
    for (; *p != 0; p = nextChar(c, p)) {
        bool member = false;
        for (const char *m = set; *m != 0; m = nextChar(c, m))
            if (*m == *p) {
                member = true;
                break;
            }
        if (!member)
            return uint32_t(p - text);
    }
    return uint32_t(p - text);
}

inline const char *findAny(const char *text, const char *set) {
    const CpContext *c = &DefaultCpContext;
    // The set is stepped by bytes here, unlike in span, so a trail in it counts as a member: the
    // set 0x82 'a' finds "a".
    for (const char *p = text; *p != 0; p = nextChar(c, p))
        for (const char *m = set; *m != 0; ++m)
            if (*m == *p)
                return p;
    return nullptr;
}

inline int32_t compareBytes(const char *a, const char *b, bool bounded, uint32_t count) {
    uint32_t i = 0;
    for (;; ++i) {
        // Tested before any read, so a count of 0 touches neither text.
        if (bounded && i == count)
            return 0;
        if (a[i] == 0 || a[i] != b[i])
            return int32_t(u(a)[i]) - int32_t(u(b)[i]);
    }
}

} // namespace ref
