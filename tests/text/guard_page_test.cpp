// SPDX-License-Identifier: MIT
// The vector walks against inaccessible pages: every operation that loads
// whole blocks, on texts whose last byte (the NUL, or the last byte a bound
// allows) lies right before a page that cannot be read, and on texts that
// begin right after one, at every alignment, under both the baseline and the
// AVX2 walks; and every bounded copy and append with a count of 0, from a
// source that cannot be read at all.  A load into the guard page would end
// the test with a fault; every answer is held against the byte-by-byte
// reference.
#include "guarded.h"
#include "text_contexts.h"
#include "text_reference.h"
#include <vorncd/str.h>
#include <vorncd/txt.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

const CpContext kZero{};

const unsigned char kAlphabet[] = {0x81, 0x82, 0x9F, 0xE0, 0xFC, 0x40, '\\', '/',
                                   ':',  '.',  'a',  'A',  'z',  'Z',  ' ',  0xE9};

std::string textOf(std::mt19937 &rng, size_t n) {
    std::string s(n, 'x');
    for (char &c : s)
        c = char(kAlphabet[rng() % sizeof kAlphabet]);
    return s;
}

// Lengths that put the end at every offset of a block and past the first
// vectors, the heads and a page's worth of blocks.
std::vector<size_t> lengths() {
    std::vector<size_t> v;
    for (size_t n = 0; n <= 200; ++n)
        v.push_back(n);
    for (size_t n : {255u, 256u, 257u, 1000u, 4094u, 4095u, 4096u, 4097u, 5000u})
        v.push_back(n);
    return v;
}

class GuardPages : public textguard::BothWalks {
  protected:
    void SetUp() override {
        BothWalks::SetUp();
        ASSERT_TRUE(a_.ok() && b_.ok());
    }
    textguard::Guarded a_, b_;
    std::mt19937 rng_{20261222};
};

INSTANTIATE_TEST_SUITE_P(Walks, GuardPages, ::testing::Values(true, false), textguard::walksName);

TEST_P(GuardPages, ComparisonsOfTextsEndingAtThePage) {
    for (textctx::Kind k : {textctx::Zero, textctx::Cp932}) {
        const CpContext c = textctx::make(k);
        for (size_t n : lengths()) {
            const std::string s = textOf(rng_, n);
            std::string t = s;
            if (n && rng_() % 2)
                t[rng_() % n] ^= 0x20; // a difference of case, or of a byte
            for (int placement = 0; placement < 2; ++placement) {
                // Both texts against a guard page, or the second moved in by a byte.
                const char *x = a_.atEnd(s + '\0');
                const char *y = placement == 0 ? b_.atEnd(t + '\0') : b_.atEnd(t + '\0' + 'q');
                const std::string where = std::string(textctx::name(k)) + " n " + std::to_string(n);
                ASSERT_EQ(StrCompare(x, y), ref::compareBytes(x, y, false, 0)) << where;
                ASSERT_EQ(StrCompare(y, x), ref::compareBytes(y, x, false, 0)) << where;
                ASSERT_EQ(TxtCompareNoCase(&c, x, y), ref::compare(&c, x, y, false, 0)) << where;
                ASSERT_EQ(TxtCompareNoCase(&c, y, x), ref::compare(&c, y, x, false, 0)) << where;
                // Texts at the start of a page after a guard page.
                const char *u = a_.atStart(s + '\0'), *v = b_.atStart(t + '\0');
                ASSERT_EQ(StrCompare(u, v), ref::compareBytes(u, v, false, 0)) << where;
                ASSERT_EQ(TxtCompareNoCase(&c, u, v), ref::compare(&c, u, v, false, 0)) << where;
            }
        }
    }
}

TEST_P(GuardPages, BoundedComparisonsOfFieldsWithoutNul) {
    // Fields of exactly `count` bytes and no NUL, the last against the page.
    for (textctx::Kind k : {textctx::Zero, textctx::Cp932}) {
        const CpContext c = textctx::make(k);
        for (size_t n : lengths()) {
            if (n == 0 || n > 0xFFFF)
                continue;
            const std::string s = textOf(rng_, n);
            std::string t = s;
            if (rng_() % 2)
                t[rng_() % n] ^= 0x20;
            const char *x = a_.atEnd(s), *y = b_.atEnd(t);
            const std::string where = std::string(textctx::name(k)) + " n " + std::to_string(n);
            ASSERT_EQ(StrCompareN(x, y, uint32_t(n)), ref::compareBytes(x, y, true, uint32_t(n)))
                << where;
            ASSERT_EQ(TxtCompareNNoCase(&c, x, y, uint16_t(n)),
                      ref::compare(&c, x, y, true, uint16_t(n)))
                << where;
        }
    }
}

TEST_P(GuardPages, CopiesFromTextsEndingAtThePage) {
    for (size_t n : lengths()) {
        const std::string s = textOf(rng_, n);
        const char *src = a_.atEnd(s + '\0');
        std::vector<char> got(n + 8, 'Z'), want(n + 8, 'Z');
        const std::string where = "n " + std::to_string(n);
        // StrCopy both ways round: the destination is below the source in one
        // mapping and above it in the other.
        for (int placement = 0; placement < 2; ++placement) {
            char *dest =
                placement == 0 ? b_.atStart(std::string()) : b_.atEnd(std::string(n + 1, 'Z'));
            ASSERT_EQ(StrCopy(dest, src), dest);
            ASSERT_EQ(std::string(dest, n + 1), s + '\0') << where;
        }
        // Bounded, the NUL within the count: from a text against either page,
        // the count just enough or well past the NUL.
        for (const char *from : {src, static_cast<const char *>(b_.atStart(s + '\0'))}) {
            for (size_t count : {n + 1, n + 1 + rng_() % 300}) {
                if (count > 0xFFFF)
                    continue;
                std::vector<char> gotN(n + 8, 'Z'), wantN(n + 8, 'Z');
                StrCopyN(gotN.data(), from, uint32_t(count));
                ref::copyN(&kZero, wantN.data(), from, uint16_t(count), false);
                ASSERT_EQ(gotN, wantN) << where << " count " << count;
            }
        }
        // Bounded: the count runs out on the page's last byte, no NUL.
        if (n != 0 && n <= 0xFFFF) {
            const char *field = a_.atEnd(s);
            const CpContext zero{};
            TxtCopyN(&zero, got.data(), field, uint16_t(n));
            ref::copyN(&zero, want.data(), field, uint16_t(n), false);
            ASSERT_EQ(got, want) << where;
            std::fill(got.begin(), got.end(), 'Z');
            StrCopyN(got.data(), field, uint32_t(n));
            ASSERT_EQ(got, want) << where;
        }
    }
}

// The bounded copies and appends, each under a context of the kind given:
// the Txt forms take it, the code-page forms get 850 or 932 for it, the
// global ones find it in DefaultCpContext.
struct BoundedCopy {
    const char *name;
    char *(*call)(textctx::Kind kind, char *dest, const char *src, uint32_t count);
    bool global; // a 32-bit count, of which the low 16 bits are taken
};

template <char *(*F)(const CpContext *, char *, const char *, uint16_t)>
char *withContext(textctx::Kind kind, char *dest, const char *src, uint32_t count) {
    const CpContext c = textctx::make(kind);
    return F(&c, dest, src, uint16_t(count));
}

template <char *(*F)(uint16_t, char *, const char *, uint16_t)>
char *withCodePage(textctx::Kind kind, char *dest, const char *src, uint32_t count) {
    return F(kind == textctx::Zero ? 850 : 932, dest, src, uint16_t(count));
}

template <char *(*F)(char *, const char *, uint32_t)>
char *withDefault(textctx::Kind kind, char *dest, const char *src, uint32_t count) {
    DefaultCpContext = textctx::make(kind);
    return F(dest, src, count);
}

const BoundedCopy kBoundedCopies[] = {
    {"TxtCopyN", withContext<TxtCopyN>, false},
    {"TxtCopyNCut", withContext<TxtCopyNCut>, false},
    {"TxtAppendN", withContext<TxtAppendN>, false},
    {"TxtAppendNCut", withContext<TxtAppendNCut>, false},
    {"TxtCopyNCp", withCodePage<TxtCopyNCp>, false},
    {"TxtCopyNCutCp", withCodePage<TxtCopyNCutCp>, false},
    {"TxtAppendNCp", withCodePage<TxtAppendNCp>, false},
    {"TxtAppendNCutCp", withCodePage<TxtAppendNCutCp>, false},
    {"StrCopyN", withDefault<StrCopyN>, true},
    {"StrCopyNCut", withDefault<StrCopyNCut>, true},
    {"StrAppendN", withDefault<StrAppendN>, true},
    {"StrAppendNCut", withDefault<StrAppendNCut>, true},
};

TEST_P(GuardPages, BoundedCopiesOfNothingReadNoSource) {
    // A count of 0 copies nothing, so the source is not read at all: one at
    // the first byte of a page that cannot be read, or NULL, leaves the
    // destination as it was (an append's text keeps its NUL) and the result
    // is the destination.  65536 is a count of 0 to the global forms.
    for (const BoundedCopy &f : kBoundedCopies) {
        for (textctx::Kind k : {textctx::Zero, textctx::Range, textctx::Cp932}) {
            for (const char *src : {a_.unreadable(), static_cast<const char *>(nullptr)}) {
                for (uint32_t count : {0u, 0x10000u}) {
                    if (count != 0 && !f.global)
                        continue;
                    char dest[8] = {'A', '\0', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z'};
                    const std::string before(dest, sizeof dest);
                    const std::string where = std::string(f.name) + " " + textctx::name(k) +
                                              (src ? " unreadable" : " NULL") + " count " +
                                              std::to_string(count);
                    ASSERT_EQ(f.call(k, dest, src, count), dest) << where;
                    ASSERT_EQ(std::string(dest, sizeof dest), before) << where;
                }
            }
        }
    }
}

TEST_P(GuardPages, MovesWithinOneBuffer) {
    // A string moved towards either end of its own buffer by a few bytes, the
    // buffer's end against the page.
    for (size_t n : lengths()) {
        for (size_t shift : {1u, 7u, 33u, 64u, 129u}) {
            const std::string s = textOf(rng_, n);
            char *end = a_.atEnd(std::string(n + 1 + shift, 'Z'));
            std::memcpy(end + shift, s.c_str(), n + 1);
            StrCopy(end, end + shift);
            ASSERT_EQ(std::string(end, n + 1), s + '\0') << "down, n " << n << " shift " << shift;
            std::memcpy(end, s.c_str(), n + 1);
            StrCopy(end + shift, end);
            ASSERT_EQ(std::string(end + shift, n + 1), s + '\0')
                << "up, n " << n << " shift " << shift;
        }
    }
}

TEST_P(GuardPages, BoundedCopiesWithinOneBuffer) {
    // The bounded copy is the ascending byte copy whatever the overlap: a
    // destination inside the source takes the bytes as they are by then.
    // The same layout in the second mapping gets the reference's copy.
    for (size_t n : lengths()) {
        if (n > 300)
            continue;
        for (size_t shift : {1u, 7u, 33u, 64u, 129u}) {
            const std::string s = textOf(rng_, n);
            const std::string buffer = std::string(shift, 'Z') + s + '\0';
            for (int placement = 0; placement < 4; ++placement) {
                // Up or down, the buffer against the page after it or the one before.
                const bool up = placement % 2 == 0;
                char *x = placement < 2 ? a_.atEnd(buffer) : a_.atStart(buffer);
                char *y = placement < 2 ? b_.atEnd(buffer) : b_.atStart(buffer);
                if (up) {
                    // The text at the buffer's start, copied to shift bytes
                    // above it: the count is what fits in the buffer.
                    std::memcpy(x, s.c_str(), n + 1);
                    std::memcpy(y, s.c_str(), n + 1);
                    StrCopyN(x + shift, x, uint32_t(n + 1));
                    ref::copyN(&kZero, y + shift, y, uint16_t(n + 1), false);
                } else {
                    const uint16_t count = uint16_t(n + 1 + rng_() % 4);
                    StrCopyN(x, x + shift, count);
                    ref::copyN(&kZero, y, y + shift, count, false);
                }
                ASSERT_EQ(std::string(x, buffer.size()), std::string(y, buffer.size()))
                    << "placement " << placement << ", n " << n << " shift " << shift;
            }
        }
    }
}

TEST_P(GuardPages, DoubleByteSearchesOfTextsEndingAtThePage) {
    for (textctx::Kind k : {textctx::Range, textctx::Cp932}) {
        const CpContext c = textctx::make(k);
        for (size_t n : lengths()) {
            const std::string s = textOf(rng_, n);
            for (int placement = 0; placement < 2; ++placement) {
                const char *x = placement == 0 ? a_.atEnd(s + '\0') : a_.atStart(s + '\0');
                const std::string where = std::string(textctx::name(k)) + " n " + std::to_string(n);
                for (unsigned char ch : {'\\', '/', 'a', '.'}) {
                    ASSERT_EQ(TxtFindChar(&c, x, ch), ref::findChar(&c, x, ch, false))
                        << where << " " << ch;
                    ASSERT_EQ(TxtFindLastChar(&c, x, ch), ref::findChar(&c, x, ch, true))
                        << where << " " << ch;
                }
                for (const char *t : {"\\", "a\\", "\x82\\", "zz", "\x81"}) {
                    ASSERT_EQ(TxtFindStr(&c, x, t), ref::findStr(&c, x, t)) << where << " " << t;
                }
                // A pattern of the text's own last bytes, found at its very end.
                if (n >= 2) {
                    const std::string tail = s.substr(n - 2);
                    ASSERT_EQ(TxtFindStr(&c, x, tail.c_str()), ref::findStr(&c, x, tail.c_str()))
                        << where;
                }
            }
        }
    }
}

// Random texts of every length up to a few blocks through both tables: the
// baseline walks are held against the reference as the processor's are in
// reference_test.cpp.
TEST_P(GuardPages, AgreeWithTheReferenceOnRandomTexts) {
    for (int round = 0; round < 3000; ++round) {
        const textctx::Kind k = textctx::Kind(rng_() % 3);
        const CpContext c = textctx::make(k);
        const std::string s = textOf(rng_, rng_() % 300);
        std::string t = s.substr(0, rng_() % (s.size() + 1));
        for (size_t i = 0; i < t.size(); ++i)
            if (rng_() % 16 == 0)
                t[i] ^= 0x20;
        const char *x = a_.atEnd(s + '\0'), *y = b_.atEnd(t + '\0');
        const uint16_t count = uint16_t(rng_() % 320);
        const std::string where = std::string(textctx::name(k)) + " round " + std::to_string(round);
        ASSERT_EQ(TxtCompareNoCase(&c, x, y), ref::compare(&c, x, y, false, 0)) << where;
        ASSERT_EQ(TxtCompareNNoCase(&c, x, y, count), ref::compare(&c, x, y, true, count)) << where;
        ASSERT_EQ(StrCompareN(x, y, count), ref::compareBytes(x, y, true, count)) << where;
        const unsigned char ch = kAlphabet[rng_() % sizeof kAlphabet];
        ASSERT_EQ(TxtFindChar(&c, x, ch), ref::findChar(&c, x, ch, false)) << where;
        ASSERT_EQ(TxtFindLastChar(&c, x, ch), ref::findChar(&c, x, ch, true)) << where;
        const std::string pattern = s.substr(rng_() % (s.size() + 1), 1 + rng_() % 3);
        ASSERT_EQ(TxtFindStr(&c, x, pattern.c_str()), ref::findStr(&c, x, pattern.c_str()))
            << where;
        std::vector<char> got(s.size() + 2, 'Z'), want(s.size() + 2, 'Z');
        TxtCopyN(&c, got.data(), x, count);
        ref::copyN(&c, want.data(), x, count, false);
        ASSERT_EQ(got, want) << where;
    }
}

} // namespace
