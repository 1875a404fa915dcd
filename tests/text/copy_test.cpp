// SPDX-License-Identifier: MIT
// Copies, appends and lengths under the three contexts, and the code-page
// variants.
#include "text_contexts.h"
#include <vorncd/host_control.h>
#include <vorncd/str.h>
#include <vorncd/txt.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using textctx::Kind;

struct CopyRow {
    const char *what;
    std::string dest; // the destination's first bytes before (the rest 'Z')
    std::string src;  // NUL included
    uint16_t count;
    bool append;
    std::string single;  // the first 8 bytes afterwards, all-zero context
    std::string dbcsN;   // ... TxtCopyN / TxtAppendN under a double-byte one
    std::string dbcsCut; // ... TxtCopyNCut / TxtAppendNCut under a double-byte one
};

const CopyRow kCopyRows[] = {
    // 0: the count runs out on the lead byte: a space, or a NUL that ends the text
    {"lead without room", "", "A\x82\xA0\0"s, 2, false, "A\x82ZZZZZZ", "A ZZZZZZ", "A\0ZZZZZZ"s},
    // 1: the character fits exactly: no terminator on any path
    {"character fits", "", "A\x82\xA0\0"s, 3, false, "A\x82\xA0ZZZZZ", "A\x82\xA0ZZZZZ",
     "A\x82\xA0ZZZZZ"},
    // 2: room for the NUL
    {"whole text", "", "A\x82\xA0\0"s, 4, false, "A\x82\xA0\0ZZZZ"s, "A\x82\xA0\0ZZZZ"s,
     "A\x82\xA0\0ZZZZ"s},
    // 3: a NUL trail is copied and ends the copy
    {"NUL trail", "", "\x82\0QR"s, 6, false, "\x82\0ZZZZZZ"s, "\x82\0ZZZZZZ"s, "\x82\0ZZZZZZ"s},
    // 4: the count is 0: nothing at all
    {"count zero", "", "AB\0"s, 0, false, "ZZZZZZZZ", "ZZZZZZZZ", "ZZZZZZZZ"},
    // 5: trails with the path separators' values are copied as trails
    {"separator trails", "", "\x82\\\x83/\x84:\x85.\0"s, 8, false, "\x82\\\x83/\x84:\x85.",
     "\x82\\\x83/\x84:\x85.", "\x82\\\x83/\x84:\x85."},
    // 6: a lead byte as trail is not tested
    {"lead as trail", "",
     "\x82\x82"
     "A\0"s,
     4, false,
     "\x82\x82"
     "A\0ZZZZ"s,
     "\x82\x82"
     "A\0ZZZZ"s,
     "\x82\x82"
     "A\0ZZZZ"s},
    // 7: append with the count cut short: not terminated by the append
    {"append unterminated", "A\0"s, "DE\0"s, 2, true, "ADEZZZZZ", "ADEZZZZZ", "ADEZZZZZ"},
    // 8: append with room for the NUL
    {"append terminated", "A\0"s, "DE\0"s, 3, true, "ADE\0ZZZZ"s, "ADE\0ZZZZ"s, "ADE\0ZZZZ"s},
    // 9: append with count 0 keeps the destination's NUL
    {"append count zero", "A\0"s, "DE\0"s, 0, true, "A\0ZZZZZZ"s, "A\0ZZZZZZ"s, "A\0ZZZZZZ"s},
    // 10: append onto an empty destination is the copy
    {"append onto empty", "\0"s, "A\x82\xA0\0"s, 2, true, "A\x82ZZZZZZ", "A ZZZZZZ", "A\0ZZZZZZ"s},
    // 11: append that ends on a lead byte
    {"append lead cut", "XY\0"s, "\x90\x41\0"s, 1, true, "XY\x90ZZZZZ", "XY ZZZZZ", "XY\0ZZZZZ"s},
};

class CopyTable : public ::testing::TestWithParam<std::tuple<CopyRow, Kind>> {
  protected:
    void TearDown() override { HostTestReset(); }
};

TEST_P(CopyTable, WritesExactlyTheDefinedBytes) {
    const auto &[row, kind] = GetParam();
    const CpContext ctx = textctx::make(kind);
    for (bool cut : {false, true}) {
        char dest[16];
        std::memset(dest, 'Z', sizeof dest);
        std::memcpy(dest, row.dest.data(), row.dest.size());
        char *r;
        if (row.append)
            r = cut ? TxtAppendNCut(&ctx, dest, row.src.data(), row.count)
                    : TxtAppendN(&ctx, dest, row.src.data(), row.count);
        else
            r = cut ? TxtCopyNCut(&ctx, dest, row.src.data(), row.count)
                    : TxtCopyN(&ctx, dest, row.src.data(), row.count);
        EXPECT_EQ(r, dest);
        const std::string &want = kind == textctx::Zero ? row.single
                                  : cut                 ? row.dbcsCut
                                                        : row.dbcsN;
        EXPECT_EQ(std::string(dest, 8), want) << (cut ? "cut" : "plain");
        EXPECT_EQ(std::string(dest + 8, 8), std::string(8, 'Z'));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CopyTable,
                         ::testing::Combine(::testing::ValuesIn(kCopyRows),
                                            ::testing::Values(textctx::Zero, textctx::Range,
                                                              textctx::Cp932)),
                         [](const auto &info) {
                             std::string n = "row" + std::to_string(info.index / 3) + "_" +
                                             textctx::name(std::get<1>(info.param));
                             return n;
                         });

TEST(TxtCopyN, SourceMovedTowardsTheStartOfItsBufferAndOverlapForward) {
    const CpContext zero{};
    char buf[32] = "xxxxhello world";
    EXPECT_EQ(TxtCopyN(&zero, buf, buf + 4, 20), buf);
    EXPECT_STREQ(buf, "hello world");
    // A destination inside the source range: the ascending copy re-reads
    // what it wrote, which is what the definition gives.
    char fwd[16] = "abcdef";
    TxtCopyN(&zero, fwd + 1, fwd, 5);
    EXPECT_EQ(std::string(fwd, 7), "aaaaaa"s + '\0');
}

TEST(TxtCopyN, LongSingleByteCopiesAcrossChunks) {
    std::string src(20000, 'q');
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = char('a' + i % 26);
    const CpContext zero{};
    std::vector<char> dest(70000, 'Z');
    TxtCopyN(&zero, dest.data(), src.c_str(), 65535);
    EXPECT_EQ(std::string(dest.data()), src);
    EXPECT_EQ(dest[20001], 'Z');
    std::vector<char> cut(70000, 'Z');
    TxtCopyN(&zero, cut.data(), src.c_str(), 12345);
    EXPECT_EQ(std::string(cut.data(), 12345), src.substr(0, 12345));
    EXPECT_EQ(cut[12345], 'Z');
}

TEST(TxtLength, CountsBytesAndStopsAt65535) {
    EXPECT_EQ(TxtLength(""), 0);
    EXPECT_EQ(TxtLength("A\x82\xA0"), 3); // a double-byte character counts two
    // Exactly sized buffers: a read past the last byte is a sanitizer error.
    std::vector<char> longest(65536, 'x');
    longest[65535] = 0;
    EXPECT_EQ(TxtLength(longest.data()), 65535);
    std::vector<char> noNul(65535, 'x'); // no NUL at all in what it may read
    EXPECT_EQ(TxtLength(noNul.data()), 65535);
    std::vector<char> longer(100001, 'x');
    longer[100000] = 0;
    EXPECT_EQ(TxtLength(longer.data()), 65535);
    EXPECT_EQ(StrLength(longer.data()), 100000u);
}

class CodePageVariants : public ::testing::Test {
  protected:
    void TearDown() override {
        HostTestReset();
        HostTestSetCodePage(0);
    }
};

TEST_F(CodePageVariants, CopiesFollowTheCodePageGivenOrTheProcess) {
    const std::string src = "A\x82\xA0\0"s;
    auto run = [&](auto fn, uint16_t cp) {
        char dest[8];
        std::memset(dest, 'Z', sizeof dest);
        dest[0] = 0; // an empty text for the appends
        fn(cp, dest, src.data(), uint16_t(2));
        return std::string(dest, 4);
    };
    HostTestSetCodePage(850);
    EXPECT_EQ(run(TxtCopyNCp, 932), "A ZZ");
    EXPECT_EQ(run(TxtCopyNCutCp, 932), "A\0ZZ"s);
    EXPECT_EQ(run(TxtAppendNCp, 932), "A ZZ");
    EXPECT_EQ(run(TxtAppendNCutCp, 932), "A\0ZZ"s);
    EXPECT_EQ(run(TxtCopyNCp, 0), "A\x82ZZ"); // the process's 850: single-byte
    EXPECT_EQ(run(TxtCopyNCutCp, 850), "A\x82ZZ");
    HostTestSetCodePage(932);
    EXPECT_EQ(run(TxtCopyNCp, 0), "A ZZ");
    EXPECT_EQ(run(TxtCopyNCutCp, 0), "A\0ZZ"s);
    EXPECT_EQ(run(TxtAppendNCp, 0), "A ZZ");
    EXPECT_EQ(run(TxtAppendNCutCp, 0), "A\0ZZ"s);
}

TEST_F(CodePageVariants, EachCallMakesItsOwnContext) {
    char dest[8] = {};
    HostTestReset(); // calls are counted from a reset on
    const uint32_t before = HostTestCalls("DosQueryDBCSEnv");
    TxtCopyNCp(932, dest, "ab", 3);
    TxtCopyNCp(932, dest, "ab", 3);
    EXPECT_EQ(HostTestCalls("DosQueryDBCSEnv") - before, 2u);
    // A failing environment query: the variant still runs, single-byte.
    HostTestFailCall("DosQueryDBCSEnv", 1, 5, 0);
    std::memset(dest, 'Z', sizeof dest);
    TxtCopyNCp(932, dest, "A\x82\xA0", 2);
    EXPECT_EQ(std::string(dest, 3), "A\x82Z");
}

} // namespace
