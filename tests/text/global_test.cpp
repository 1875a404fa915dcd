// SPDX-License-Identifier: MIT
// The global-context entry points: single-byte until StrInitContext, every
// one of them switched at once by it, their short-cuts and special cases.
#include <vorncd/host_control.h>
#include <vorncd/str.h>
#include <vorncd/txt.h>

#include "code_page.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Every test leaves DefaultCpContext all-zero, as the library loads it.
class GlobalContext : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(DefaultCpContext.dbcs, 0u); }
    void TearDown() override {
        HostTestReset();
        vorntest::leaveCodePage932();
    }
    static void init932() { ASSERT_TRUE(vorntest::enterCodePage932()); }
};

// A path-like text whose double-byte characters have '\', '/', ':' and '.'
// as trails: 0x82 '\'  'a'  0x83 '/'  0x84 ':'  'b'  0x85 '.'  '\'  'c'
const std::string kPath = "\x82\\a\x83/\x84:b\x85.\\c"s;

TEST_F(GlobalContext, SingleByteBeforeAnyInitialisation) {
    const char *t = kPath.c_str();
    EXPECT_EQ(StrNextChar(t), t + 1);
    EXPECT_EQ(StrPrevChar(t, t + 2), t + 1);
    EXPECT_EQ(StrPrevChar(t, t), t - 1);
    for (uint32_t b = 0; b < 256; ++b)
        ASSERT_EQ(StrIsLeadByte(b), 0u) << b;
    // Bytes are found wherever they occur, trails included.
    EXPECT_EQ(StrFindChar(t, '\\'), t + 1);
    EXPECT_EQ(StrFindLastChar(t, '\\'), t + 10);
    EXPECT_EQ(StrFindChar(t, '/'), t + 4);
    EXPECT_EQ(StrFindChar(t, ':'), t + 6);
    EXPECT_EQ(StrFindLastChar(t, '.'), t + 9);
    EXPECT_EQ(StrFindStr(t, "\\a"), t + 1);
    char dest[4] = {'Z', 'Z', 'Z', 'Z'};
    StrCopyNCut(dest, "A\x82\xA0", 2);
    EXPECT_EQ(std::string(dest, 3), "A\x82Z");
    char sp[] = "\x81\x40";
    StrNarrowSpaces(sp);
    EXPECT_EQ(std::string(sp), "\x81\x40");
}

TEST_F(GlobalContext, StrInitContextSwitchesEveryEntryPointAtOnce) {
    init932();
    const char *t = kPath.c_str();
    EXPECT_EQ(StrNextChar(t), t + 2);
    EXPECT_EQ(StrPrevChar(t, t + 2), t); // from the 'a' back to 0x82
    EXPECT_EQ(StrPrevChar(t, t + 1), t); // from the trail: its lead
    EXPECT_EQ(StrIsLeadByte(0x82), 1u);
    EXPECT_EQ(StrIsLeadByte(0x182), 1u); // the low 8 bits only
    EXPECT_EQ(StrIsLeadByte(0xE0), 1u);
    EXPECT_EQ(StrIsLeadByte('\\'), 0u);
    // Trails are never found: only the last '\' is a character of its own.
    EXPECT_EQ(StrFindChar(t, '\\'), t + 10);
    EXPECT_EQ(StrFindLastChar(t, '\\'), t + 10);
    EXPECT_EQ(StrFindChar(t, '/'), nullptr);
    EXPECT_EQ(StrFindChar(t, ':'), nullptr);
    EXPECT_EQ(StrFindLastChar(t, '.'), nullptr);
    EXPECT_EQ(StrFindStr(t, "\\a"), nullptr);
    EXPECT_EQ(StrFindStr(t, "\\c"), t + 10);
    char dest[4] = {'Z', 'Z', 'Z', 'Z'};
    StrCopyN(dest, "A\x82\xA0", 2);
    EXPECT_EQ(std::string(dest, 3), "A Z");
    StrCopyNCut(dest, "A\x82\xA0", 2);
    EXPECT_EQ(std::string(dest, 3), "A\0Z"s);
    char app[8] = "X";
    StrAppendNCut(app, "\x82\xA0", 1);
    EXPECT_EQ(std::string(app, 2), "X\0"s);
    EXPECT_EQ(StrCompareNoCase("\x82"
                               "a",
                               "\x82"
                               "A"),
              0x20); // trails unfolded
    EXPECT_EQ(StrCompareNNoCase("\x82"
                                "a",
                                "\x82"
                                "A",
                                1),
              0);
    char sp[] = "A\x81\x40"
                "B";
    StrNarrowSpaces(sp);
    EXPECT_STREQ(sp, "A  B");
    // The byte helpers' searches step by characters too.
    EXPECT_EQ(StrFindAny(t, "/\\"), t + 10);
    EXPECT_EQ(StrSpan("\x82\\\x82\\x", "\x82"), 4u);
    EXPECT_EQ(StrFindNoCase(t, "\\C"), t + 10);

    // Back to a single-byte code page: everything follows again.
    HostTestSetCodePage(850);
    StrInitContext();
    EXPECT_EQ(DefaultCpContext.dbcs, 0u);
    EXPECT_EQ(StrFindChar(t, '\\'), t + 1);
    EXPECT_EQ(StrNextChar(t), t + 1);
}

TEST_F(GlobalContext, SpecialCasesOfFindCharAndFindLastChar) {
    const char *t = "abcde";
    EXPECT_EQ(StrFindChar(t, 0), t + 5);
    EXPECT_EQ(StrFindChar(t, 0x100), t + 5); // low 8 bits: 0
    EXPECT_EQ(StrFindLastChar(t, 0), nullptr);
    EXPECT_EQ(StrFindChar(t, 0x163), t + 2); // 'c'
    init932();
    EXPECT_EQ(StrFindChar(t, 0), t + 5);
    EXPECT_EQ(StrFindLastChar(t, 0), nullptr);
}

TEST_F(GlobalContext, CountsUseTheirLow16Bits) {
    char dest[8];
    std::memset(dest, 'Z', sizeof dest);
    StrCopyN(dest, "abc", 65536);
    StrCopyNCut(dest, "abc", 65536);
    EXPECT_EQ(std::string(dest, 8), "ZZZZZZZZ");
    char app[8] = "x";
    StrAppendN(app, "abc", 65536);
    StrAppendNCut(app, "abc", 0x10000);
    EXPECT_STREQ(app, "x");
    EXPECT_EQ(StrCompareNNoCase("abc", "xyz", 65536), 0);
    EXPECT_EQ(StrCompareNNoCase("abc", "abd", 65536 + 3), -1);
    StrCopyN(dest, "abc", 65536 + 2);
    EXPECT_EQ(std::string(dest, 3), "abZ");
}

TEST_F(GlobalContext, ComparisonsAreSignExtended) {
    EXPECT_EQ(StrCompareNoCase("a", "ab"), -66);
    EXPECT_EQ(StrCompareNoCase("ab", "a"), 66);
    EXPECT_EQ(StrCompareNoCase("ABC", "abc"), 0);
    EXPECT_EQ(StrCompareNoCase("\xE9", "\xC9"), 0x20); // no folding above 0x7F
    EXPECT_EQ(StrCompareNNoCase("\xFF", "\x01", 1), 254);
    EXPECT_EQ(StrCompareNNoCase("\x01", "\xFF", 1), -254);
}

TEST_F(GlobalContext, StrLengthHasNo16BitLimit) {
    std::vector<char> big(70001, 'x');
    big[70000] = 0;
    EXPECT_EQ(StrLength(big.data()), 70000u);
    EXPECT_EQ(TxtLength(big.data()), 65535);
    EXPECT_EQ(StrFindChar(big.data(), 0), big.data() + 70000);
}

} // namespace
