// SPDX-License-Identifier: MIT
// The code-page context and the bounded copy.
#include <vorncd/host_control.h>
#include <vorncd/str.h>
#include <vorncd/txt.h>

#include "text_contexts.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define TEXT_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEXT_TEST_ASAN 1
#endif
#endif
#ifdef TEXT_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

class HostReset : public ::testing::Test {
  protected:
    void TearDown() override {
        HostTestReset();
        HostTestSetCodePage(0);
    }
};

TEST(TxtIsLeadByte, RangesAndTheirEnd) {
    CpContext zero{};
    for (int b = 0; b < 256; ++b)
        ASSERT_EQ(TxtIsLeadByte(&zero, uint8_t(b)), 0) << b;

    CpContext c{};
    std::memcpy(c.leadRanges, textctx::kCp932Ranges, 6);
    struct {
        uint8_t byte;
        uint16_t lead;
    } cases[] = {{0x80, 0}, {0x81, 1}, {0x9F, 1}, {0xA0, 0},
                 {0xE0, 1}, {0xFC, 1}, {0xFD, 0}, {0, 0}};
    for (auto k : cases)
        EXPECT_EQ(TxtIsLeadByte(&c, k.byte), k.lead) << int(k.byte);

    // (0, x) is a range from 0 up, not the end of the list; dbcs is not read.
    CpContext fromZero{};
    fromZero.leadRanges[1] = 0x10;
    EXPECT_EQ(TxtIsLeadByte(&fromZero, 0x05), 1);
    EXPECT_EQ(TxtIsLeadByte(&fromZero, 0x11), 0);
}

struct CopyCase {
    const char *what;
    bool dbcs;
    uint16_t count;
    std::string src;      // including its NUL
    std::string expected; // the first 6 bytes of the destination afterwards
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CopyCase &c, std::ostream *os) {
    *os << c.what;
}

class TxtCopyNTable : public ::testing::TestWithParam<CopyCase> {};

TEST_P(TxtCopyNTable, WritesExactlyTheDefinedBytes) {
    const CopyCase &c = GetParam();
    CpContext ctx = textctx::make(c.dbcs ? textctx::Range : textctx::Zero);
    char dest[6];
    std::memset(dest, 'Z', sizeof dest);
    EXPECT_EQ(TxtCopyN(&ctx, dest, c.src.data(), c.count), dest);
    EXPECT_EQ(std::string(dest, 6), c.expected);
}

using namespace std::string_literals;
INSTANTIATE_TEST_SUITE_P(
    Cases, TxtCopyNTable,
    ::testing::Values(CopyCase{"count 0 writes nothing", false, 0, "ABC\0"s, "ZZZZZZ"},
                      CopyCase{"single-byte, cut: no NUL", false, 3, "ABC\0"s, "ABCZZZ"},
                      CopyCase{"single-byte, NUL ends", false, 5, "ABC\0"s, "ABC\0ZZ"s},
                      CopyCase{"lead without room: a space", true, 2, "A\x82\xA0\0"s, "A ZZZZ"},
                      CopyCase{"character fits, no NUL", true, 3, "A\x82\xA0\0"s, "A\x82\xA0ZZZ"},
                      CopyCase{"all four", true, 4, "A\x82\xA0\0"s, "A\x82\xA0\0ZZ"s},
                      CopyCase{"NUL trail ends the copy", true, 5, "\x82\0XY"s, "\x82\0ZZZZ"s},
                      CopyCase{"trail in lead range", true, 6,
                               "\x82\x82"
                               "A\0"s,
                               "\x82\x82"
                               "A\0ZZ"s},
                      CopyCase{"single-byte ignores leads", false, 2, "\x82\xA0\0"s,
                               "\x82\xA0ZZZZ"}),
    [](const auto &info) {
        std::string n = info.param.what;
        for (char &ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST(StrCopyN, SingleByteBeforeAnyInitialisationAndCountCutTo16Bits) {
    ASSERT_EQ(DefaultCpContext.dbcs, 0u);
    char dest[4] = {'Z', 'Z', 'Z', 'Z'};
    StrCopyN(dest, "\x82\xA0", 1); // a lead byte is just a byte here
    EXPECT_EQ(dest[0], '\x82');
    EXPECT_EQ(dest[1], 'Z');
    StrCopyN(dest, "abc", 65536); // low 16 bits: 0
    EXPECT_EQ(dest[1], 'Z');
}

TEST_F(HostReset, InitContextForADoubleBytePage) {
    CpContext c;
    std::memset(&c, 0xEE, sizeof c);
    EXPECT_EQ(TxtInitContext(&c, 932, 81), &c);
    EXPECT_EQ(c.codepage, 932);
    EXPECT_EQ(c.country, 81);
    EXPECT_EQ(std::memcmp(c.leadRanges, textctx::kCp932Ranges, 6), 0);
    EXPECT_EQ(c.dbcs, 0x9F81u);

    CpContext m;
    EXPECT_EQ(TxtMakeContext(0, 850, &m), &m);
    EXPECT_EQ(m.codepage, 850);
    EXPECT_EQ(m.dbcs, 0u);
}

TEST_F(HostReset, CodePageZeroFollowsTheProcess) {
    HostTestSetCodePage(949);
    CpContext c;
    TxtInitContext(&c, 0, 0);
    EXPECT_EQ(c.codepage, 949);
    EXPECT_EQ(c.country, 0); // the country is never resolved
    EXPECT_NE(c.dbcs, 0u);

    CpContext *g = StrInitContext();
    EXPECT_EQ(g, &DefaultCpContext);
    EXPECT_EQ(DefaultCpContext.codepage, 949);
    std::memset(&DefaultCpContext, 0, sizeof DefaultCpContext);
}

TEST_F(HostReset, FallbacksWhenTheHostCannotAnswer) {
    // No current code page, no country information: 850.
    HostTestFailCall(nullptr, 1, 0, 1);
    CpContext c;
    TxtInitContext(&c, 0, 7);
    EXPECT_EQ(c.codepage, 850);
    EXPECT_EQ(c.country, 7);
    EXPECT_EQ(c.dbcs, 0u);

    // Without a current code page the country information's one is taken.
    HostTestReset();
    HostTestSetCodePage(932);
    HostTestFailCall("DosQueryCp", 1, 0, 0);
    TxtInitContext(&c, 0, 0);
    EXPECT_EQ(c.codepage, 932);
    EXPECT_NE(c.dbcs, 0u);

    // A failing double-byte query: single-byte, yet country and code page kept.
    HostTestReset();
    std::memset(&c, 0xEE, sizeof c);
    HostTestFailCall("DosQueryDBCSEnv", 1, 0, 0);
    TxtInitContext(&c, 932, 81);
    EXPECT_EQ(c.dbcs, 0u);
    EXPECT_EQ(c.leadRanges[0], 0);
    EXPECT_EQ(c.leadRanges[1], 0);
    EXPECT_EQ(TxtIsLeadByte(&c, 0x81), 0);
    EXPECT_EQ(c.codepage, 932);
    EXPECT_EQ(c.country, 81);
}

} // namespace

namespace {

TEST_F(HostReset, ThreeRangesKeepTheFirstTwoAndEndTheList) {
    // Code page 1361 has three lead ranges, which fill all six bytes.
    CpContext c;
    std::memset(&c, 0xEE, sizeof c);
    TxtInitContext(&c, 1361, 0);
    const uint8_t expected[6] = {0x84, 0xD3, 0xD8, 0xDE, 0, 0};
    EXPECT_EQ(std::memcmp(c.leadRanges, expected, 6), 0);
    EXPECT_EQ(c.dbcs, 0xD384u);
    EXPECT_EQ(TxtIsLeadByte(&c, 0xD8), 1);
    EXPECT_EQ(TxtIsLeadByte(&c, 0xE0), 0); // the third range is gone
    EXPECT_EQ(TxtIsLeadByte(&c, 0xF9), 0);
    // The searches agree: 0xE0 starts no double-byte character any more.
    const char *t = "\xE0\\";
    EXPECT_EQ(TxtFindChar(&c, t, '\\'), t + 1);
    EXPECT_EQ(TxtFindChar(&c, "\x84\\", '\\'), nullptr);
}

} // namespace

namespace {

// The host writes only the pairs it has and the zero pair after them, so the
// rest of leadRanges may hold anything, uninitialised bytes included (the
// code-page variants make their context in a fresh frame).  Initialising
// must not look at them.  Under AddressSanitizer those bytes are poisoned,
// so reading one fails the test; elsewhere the results are still checked.
TEST_F(HostReset, InitContextReadsNoRangeByteTheHostDidNotWrite) {
    static_assert(offsetof(CpContext, leadRanges) == 8 && sizeof(CpContext) == 16);
    struct Case {
        uint16_t codepage;
        size_t written; // bytes of leadRanges the host fills
        uint8_t first, second;
    } cases[] = {{850, 2, 0, 0}, {936, 4, 0x81, 0xFE}};
    for (const Case &k : cases) {
        alignas(16) CpContext c;
        std::memset(&c, 0xEE, sizeof c);
        // leadRanges starts a granule of eight, so its tail can be poisoned.
        unsigned char *rest = c.leadRanges + k.written;
        const size_t restSize = sizeof c - offsetof(CpContext, leadRanges) - k.written;
#ifdef TEXT_TEST_ASAN
        ASAN_POISON_MEMORY_REGION(rest, restSize);
#endif
        TxtInitContext(&c, k.codepage, 0);
#ifdef TEXT_TEST_ASAN
        ASAN_UNPOISON_MEMORY_REGION(rest, restSize);
#endif
        (void)rest;
        (void)restSize;
        EXPECT_EQ(c.codepage, k.codepage);
        EXPECT_EQ(c.leadRanges[0], k.first) << k.codepage;
        EXPECT_EQ(c.leadRanges[1], k.second) << k.codepage;
        EXPECT_EQ(c.dbcs, uint32_t(k.first | k.second << 8)) << k.codepage;
        EXPECT_EQ(TxtIsLeadByte(&c, 0x90), k.first != 0 ? 1 : 0) << k.codepage;
        EXPECT_EQ(TxtIsLeadByte(&c, 0xEE), k.first != 0 ? 1 : 0) << k.codepage;
    }
}

} // namespace
