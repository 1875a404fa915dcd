// SPDX-License-Identifier: MIT
// Every double-byte operation against its plain reference version
// (text_reference.h) on generated texts, contexts and counts.  The seed is
// printed; VORN_TEXT_SEED repeats a run.
#include "text_contexts.h"
#include "text_reference.h"
#include <vorncd/str.h>
#include <vorncd/txt.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// Reads VORN_TEXT_SEED as a decimal number when it is set, and asks the random device otherwise. A
// value without leading digits comes out of strtoul as 0, which is then used as a seed like any
// other.
uint32_t seed() {
    if (const char *s = std::getenv("VORN_TEXT_SEED"))
        return uint32_t(std::strtoul(s, nullptr, 10));
    return std::random_device{}();
}

// Bytes that matter: leads of both 932 ranges, trails that are separators,
// letters of both cases, the double-byte space, and anything at all.
const unsigned char kAlphabet[] = {0x81, 0x82, 0x9F, 0xE0, 0xFC, 0xA0, 0x40, '\\',
                                   '/',  ':',  '.',  'a',  'A',  'b',  'B',  'z',
                                   ' ',  0xE9, 0xC9, 0x7F, 0x5B, 0x7B};

// Every random choice of a test is drawn from this one generator, so the seed fixes the whole run.
// Adding, removing or reordering a draw changes what all later rounds see under the same seed.
struct Gen {
    std::mt19937 rng;
    // Gives 0 to n - 1. n must not be 0, so callers pass a size plus one or first check that the
    // text is not empty.
    unsigned pick(unsigned n) { return unsigned(rng() % n); }
    // The length runs from 0 to maxLen inclusive.
    std::string text(unsigned maxLen) {
        std::string s;
        const unsigned n = pick(maxLen + 1);
        // One byte in four is anything from 1 to 255, the others come from kAlphabet. Neither
        // source yields a NUL, so the string's size is also its length as a C string.
        for (unsigned i = 0; i < n; ++i)
            s += pick(4) == 0 ? char(pick(255) + 1) : char(kAlphabet[pick(sizeof kAlphabet)]);
        return s;
    }
    CpContext context() {
        switch (pick(4)) {
        case 0:
            return textctx::make(textctx::Zero);
        case 1:
            return textctx::make(textctx::Range);
        case 2:
            return textctx::make(textctx::Cp932);
        default: {
            // Any record at all: up to three ranges, ranges from 0 up, empty
            // ones, and dbcs that need not agree with the ranges.
            CpContext c{};
            // A bound is forced to 0 a third of the time, which makes ended lists and ranges from
            // 0 up common.
            for (auto &b : c.leadRanges)
                b = pick(3) == 0 ? 0 : uint8_t(rng());
            // A zero dbcs beside filled ranges checks that the operations go by dbcs where the
            // reference does.
            c.dbcs = pick(4) == 0 ? 0 : rng();
            return c;
        }
        }
    }
};

// A text in a heap buffer of exactly its size, so a read past its NUL is a
// sanitizer error; `tail` adds that many bytes after the NUL.
std::vector<char> exact(const std::string &s, size_t tail = 0) {
    std::vector<char> v(s.begin(), s.end());
    v.push_back(0);
    // Only the added bytes become 'T'; with no tail the buffer ends on the NUL.
    v.resize(v.size() + tail, 'T');
    return v;
}

class AgainstReference : public ::testing::Test {
  protected:
    void SetUp() override {
        s_ = seed();
        // The trace is a member because one local to SetUp would be gone before the test body
        // runs. The optional lets it be built once the seed is known.
        trace_.emplace(__FILE__, __LINE__, "seed " + std::to_string(s_));
        gen_.rng.seed(s_);
    }
    // One of the tests writes random contexts into this global, and later tests in the process
    // must not inherit them.
    void TearDown() override { std::memset(&DefaultCpContext, 0, sizeof DefaultCpContext); }
    uint32_t s_ = 0;
    std::optional<::testing::ScopedTrace> trace_; // the seed, in every failure's message
    Gen gen_;
};

TEST_F(AgainstReference, CopiesAndAppends) {
    for (int round = 0; round < 20000; ++round) {
        const CpContext c = gen_.context();
        const std::string src = gen_.text(12), pre = gen_.text(4);
        // Counts reach 15 and texts 12 bytes, so the count ends before, at and after the NUL.
        const uint16_t count = uint16_t(gen_.pick(16));
        auto s = exact(src);
        // Bit 0 of op picks the cutting form and bit 1 the appending one, so op 3 is
        // TxtAppendNCut.
        for (int op = 0; op < 4; ++op) {
            const bool cut = op & 1, append = op & 2;
            // At most 4 bytes of prefix and 15 copied ones are written, so 40 leaves room.
            // Comparing the whole buffers also shows a stray write behind the result, or a NUL
            // where the reference leaves none.
            std::vector<char> got(40, 'Z'), want(40, 'Z');
            if (append) {
                std::memcpy(got.data(), pre.c_str(), pre.size() + 1);
                std::memcpy(want.data(), pre.c_str(), pre.size() + 1);
            }
            char *r = append ? (cut ? TxtAppendNCut : TxtAppendN)(&c, got.data(), s.data(), count)
                             : (cut ? TxtCopyNCut : TxtCopyN)(&c, got.data(), s.data(), count);
            append ? ref::appendN(&c, want.data(), s.data(), count, cut)
                   : ref::copyN(&c, want.data(), s.data(), count, cut);
            // An append too returns the start of the destination, not the place where it began to
            // write.
            ASSERT_EQ(r, got.data());
            ASSERT_EQ(got, want) << "seed " << s_ << " round " << round << " op " << op;
        }
    }
}

TEST_F(AgainstReference, ComparesStepsSearchesNarrowing) {
    for (int round = 0; round < 20000; ++round) {
        const CpContext c = gen_.context();
        // Two times in three b starts as a copy of a; unrelated texts would mostly differ in the
        // first bytes and leave the rest of the walk untried.
        std::string a = gen_.text(14), b = gen_.pick(3) == 0 ? gen_.text(14) : a;
        if (!b.empty() && gen_.pick(2))
            b[gen_.pick(unsigned(b.size()))] ^= char(0x20); // differ in case, or not
        auto x = exact(a), y = exact(b);
        const uint16_t count = uint16_t(gen_.pick(18));
        const std::string where = "seed " + std::to_string(s_) + " round " + std::to_string(round);
        ASSERT_EQ(TxtCompareNoCase(&c, x.data(), y.data()),
                  ref::compare(&c, x.data(), y.data(), false, 0))
            << where;
        ASSERT_EQ(TxtCompareNNoCase(&c, x.data(), y.data(), count),
                  ref::compare(&c, x.data(), y.data(), true, count))
            << where;

        // The position may be the NUL itself. At 0 the previous character is the address before
        // the text, which is compared but not read.
        const size_t at = gen_.pick(unsigned(a.size() + 1));
        ASSERT_EQ(TxtNextChar(&c, x.data() + at), ref::nextChar(&c, x.data() + at)) << where;
        ASSERT_EQ(TxtPrevChar(&c, x.data(), x.data() + at),
                  ref::prevChar(&c, x.data(), x.data() + at))
            << where;

        // The arbitrary byte may be 0, for which the reference answers null.
        const unsigned char ch =
            gen_.pick(8) == 0 ? uint8_t(gen_.rng()) : kAlphabet[gen_.pick(sizeof kAlphabet)];
        ASSERT_EQ(TxtFindChar(&c, x.data(), ch), ref::findChar(&c, x.data(), ch, false)) << where;
        ASSERT_EQ(TxtFindLastChar(&c, x.data(), ch), ref::findChar(&c, x.data(), ch, true))
            << where;

        // Patterns taken from the text itself, so that many are found.
        std::string t = gen_.pick(2) && !a.empty()
                            ? a.substr(gen_.pick(unsigned(a.size())), gen_.pick(4))
                            : gen_.text(3);
        // The pattern is sized exactly as well, so reading past its NUL is caught like reading
        // past the text's.
        auto p = exact(t);
        ASSERT_EQ(TxtFindStr(&c, x.data(), p.data()), ref::findStr(&c, x.data(), p.data()))
            << where;

        // Narrowing works in place, so each version gets its own copy.
        auto n1 = exact(a), n2 = exact(a);
        TxtNarrowSpaces(&c, n1.data());
        ref::narrowSpaces(&c, n2.data());
        ASSERT_EQ(n1, n2) << where;
    }
}

TEST_F(AgainstReference, ByteHelperSearchesUnderTheGlobalContext) {
    for (int round = 0; round < 20000; ++round) {
        // The byte helpers take no context argument, so each round sets the global one for both
        // sides.
        DefaultCpContext = gen_.context();
        std::string a = gen_.text(14);
        std::string t = gen_.pick(2) && !a.empty()
                            ? a.substr(gen_.pick(unsigned(a.size())), gen_.pick(4))
                            : gen_.text(3);
        // Flipping this bit changes the case of a letter, and turns a leading space into a NUL,
        // which makes the pattern empty.
        if (!t.empty() && gen_.pick(2))
            t[0] ^= char(0x20);
        auto x = exact(a), p = exact(t);
        const std::string where = "seed " + std::to_string(s_) + " round " + std::to_string(round);
        ASSERT_EQ(StrFindNoCase(x.data(), p.data()), ref::findNoCase(x.data(), p.data())) << where;
        ASSERT_EQ(StrSpan(x.data(), p.data()), ref::span(x.data(), p.data())) << where;
        ASSERT_EQ(StrFindAny(x.data(), p.data()), ref::findAny(x.data(), p.data())) << where;
        const uint32_t count = gen_.pick(20);
        ASSERT_EQ(StrCompare(x.data(), p.data()), ref::compareBytes(x.data(), p.data(), false, 0))
            << where;
        ASSERT_EQ(StrCompareN(x.data(), p.data(), count),
                  ref::compareBytes(x.data(), p.data(), true, count))
            << where;
    }
}

TEST_F(AgainstReference, LongTextsCrossEveryWindowAndChunk) {
    // Long enough for the wide paths: sixteen-byte folding, doubling windows.
    for (int round = 0; round < 3000; ++round) {
        // At least half the rounds use the all-zero context, where a text has no double-byte
        // characters.
        const CpContext c = gen_.pick(2) ? textctx::make(textctx::Zero) : gen_.context();
        std::string a = gen_.text(gen_.pick(2) ? 40 : 700);
        std::string b = a;
        // Up to three flips leave long equal stretches, so the first difference often lies deep in
        // the text.
        for (unsigned k = gen_.pick(4); k > 0 && !b.empty(); --k)
            b[gen_.pick(unsigned(b.size()))] ^= char(0x20);
        // The new byte may be 0, which ends b early while the buffer keeps its size.
        if (gen_.pick(3) == 0 && !b.empty())
            b[gen_.pick(unsigned(b.size()))] = char(gen_.pick(256));
        if (gen_.pick(4) == 0)
            b.resize(gen_.pick(unsigned(b.size() + 1)));
        auto x = exact(a), y = exact(b);
        const uint16_t count = uint16_t(gen_.pick(800));
        const std::string where = "seed " + std::to_string(s_) + " round " + std::to_string(round);
        ASSERT_EQ(TxtCompareNoCase(&c, x.data(), y.data()),
                  ref::compare(&c, x.data(), y.data(), false, 0))
            << where;
        // Swapping the texts need not just change the sign, because the reference looks for lead
        // bytes in the first text only. Under the Range context 0x82 against 'a' gives 0x82 - 0x61
        // = 0x21, but 'a' against 0x82 folds first and gives 0x41 - 0x82 = -0x41.
        ASSERT_EQ(TxtCompareNoCase(&c, y.data(), x.data()),
                  ref::compare(&c, y.data(), x.data(), false, 0))
            << where;
        ASSERT_EQ(TxtCompareNNoCase(&c, x.data(), y.data(), count),
                  ref::compare(&c, x.data(), y.data(), true, count))
            << where;
        ASSERT_EQ(StrCompare(x.data(), y.data()), ref::compareBytes(x.data(), y.data(), false, 0))
            << where;
        ASSERT_EQ(StrCompareN(x.data(), y.data(), count),
                  ref::compareBytes(x.data(), y.data(), true, count))
            << where;
        const unsigned char ch = kAlphabet[gen_.pick(sizeof kAlphabet)];
        ASSERT_EQ(TxtFindChar(&c, x.data(), ch), ref::findChar(&c, x.data(), ch, false)) << where;
        ASSERT_EQ(TxtFindLastChar(&c, x.data(), ch), ref::findChar(&c, x.data(), ch, true))
            << where;
        const size_t at = gen_.pick(unsigned(a.size() + 1));
        ASSERT_EQ(TxtPrevChar(&c, x.data(), x.data() + at),
                  ref::prevChar(&c, x.data(), x.data() + at))
            << where;
        // A copy ends at the NUL, so it writes at most a.size() + 1 bytes even when count is
        // larger, and the last 'Z' must survive.
        std::vector<char> d1(a.size() + 2, 'Z'), d2(a.size() + 2, 'Z');
        TxtCopyN(&c, d1.data(), x.data(), count);
        ref::copyN(&c, d2.data(), x.data(), count, false);
        ASSERT_EQ(d1, d2) << where;
    }
}

} // namespace
