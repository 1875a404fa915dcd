// SPDX-License-Identifier: MIT
// The byte-string helpers, single-byte (DefaultCpContext all-zero as loaded).
#include <vorncd/str.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Checks the byte-string functions against exact results: fill and copy, comparison, append,
// trimming, searching and spans. The comparison, trim and case-blind search tests walk tables and
// name the failing row by its index, so the row numbers in the comments must stay in step with the
// order. The other tests spell their cases out, mostly around edges: counts beyond 16 bits, empty
// strings, overlapping buffers and differences at chosen offsets.
TEST(StrFillAndCopyBytes, CountsUseTheirLow16Bits) {
    char block[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    EXPECT_EQ(StrFillBytes(block, 'x', 0), block);
    EXPECT_EQ(StrFillBytes(block, 'x', 65536), block);
    EXPECT_EQ(StrCopyBytes(block, "zzzz", 65536), block);
    EXPECT_EQ(std::string(block, 8), "abcdefgh");
    StrFillBytes(block, 0x1FF, 3); // the value's low 8 bits
    EXPECT_EQ(std::string(block, 8), "\xFF\xFF\xFF"
                                     "defgh");
    // 65538 keeps 2 in its low 16 bits, so the NUL and the q land at offsets 1 and 2, and the d at
    // offset 3 stays.
    StrCopyBytes(block + 1, "\0q"s.data(), 65536 + 2); // NULs are just bytes
    EXPECT_EQ(std::string(block, 4), "\xFF\0qd"s);
}

struct CompareRow {
    std::string a, b; // NUL included
    uint32_t count;   // for StrCompareN
    int32_t whole;    // StrCompare
    int32_t bounded;  // StrCompareN
};

// Results are differences of unsigned bytes: row 2 gives 233 - 101 = 132, and row 8 gives 1 - 255
// = -254. A string that ends early compares with its NUL, so row 0 gives 'c' - 0 = 99. In row 3
// the count of 2 stops before the c and d that differ, and in row 9 the text after the NUL plays
// no part.
const CompareRow kCompareRows[] = {
    /* 0 */ {"abc\0"s, "ab\0"s, 5, 99, 99},
    /* 1 */ {"ab\0"s, "abc\0"s, 5, -99, -99},
    /* 2 */ {"\xE9\0"s, "e\0"s, 1, 0xE9 - 'e', 0xE9 - 'e'},
    /* 3 */ {"abc\0"s, "abd\0"s, 2, -1, 0},
    /* 4 */ {"abc\0"s, "abd\0"s, 3, -1, -1},
    /* 5 */ {"ab\0"s, "ab\0"s, 5, 0, 0},
    /* 6 */ {"\0"s, "x\0"s, 3, -120, -120},
    /* 7 */ {"xyz\0"s, "abc\0"s, 0, 'x' - 'a', 0},
    /* 8 */ {"\x01\0"s, "\xFF\0"s, 9, -254, -254},
    /* 9 */ {"same\0"s, "same\0tail"s, 100, 0, 0},
};

TEST(StrCompare, DifferenceOfTheFirstDifferingBytes) {
    for (size_t i = 0; i < std::size(kCompareRows); ++i) {
        const CompareRow &r = kCompareRows[i];
        EXPECT_EQ(StrCompare(r.a.data(), r.b.data()), r.whole) << "row " << i;
        EXPECT_EQ(StrCompareN(r.a.data(), r.b.data(), r.count), r.bounded) << "row " << i;
    }
}

TEST(StrCompare, LongTextsDifferingAnywhere) {
    // Differences on both sides of the scan's chunk and half boundaries.
    std::string a(10000, 'm');
    for (size_t pos : {0u, 15u, 16u, 17u, 63u, 64u, 80u, 191u, 4095u, 4096u, 6000u, 9999u}) {
        std::string b = a;
        b[pos] = 'n';
        EXPECT_EQ(StrCompare(a.c_str(), b.c_str()), -1) << pos;
        EXPECT_EQ(StrCompare(b.c_str(), a.c_str()), 1) << pos;
        // A count of pos ends just before the changed byte, and pos + 1 takes it in. At pos 0 the
        // count is 0, which compares equal.
        EXPECT_EQ(StrCompareN(a.c_str(), b.c_str(), uint32_t(pos)), 0) << pos;
        EXPECT_EQ(StrCompareN(a.c_str(), b.c_str(), uint32_t(pos + 1)), -1) << pos;
        // This copy ends at pos, so an 'm' meets the NUL there and the difference is the value of
        // 'm' itself.
        std::string shorter = a.substr(0, pos);
        EXPECT_EQ(StrCompare(a.c_str(), shorter.c_str()), 'm') << pos;
    }
    EXPECT_EQ(StrCompare(a.c_str(), a.c_str()), 0);
}

TEST(StrCopy, MovesAStringTowardsTheStartOfItsOwnBuffer) {
    char buf[] = "    moved text";
    EXPECT_EQ(StrCopy(buf, buf + 4), buf);
    EXPECT_STREQ(buf, "moved text");
    // Longer than a chunk, by one byte.
    std::string big(5000, ' ');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char('A' + i % 23);
    // Room for the offset of 7, the 5000 characters and the NUL, exactly.
    std::vector<char> v(big.size() + 8);
    std::memcpy(v.data() + 7, big.c_str(), big.size() + 1);
    StrCopy(v.data(), v.data() + 7);
    EXPECT_EQ(std::string(v.data()), big);
    // A destination inside the source: the string arrives intact.
    char fwd[16] = "abcdef";
    // A plain forward byte loop would overwrite c with a before reading it, and would lose the NUL
    // as well.
    StrCopy(fwd + 2, fwd);
    EXPECT_STREQ(fwd, "ababcdef");
}

TEST(StrAppend, EmptySourceAndEmptyDestination) {
    char d[16] = "abc";
    EXPECT_EQ(StrAppend(d, ""), d);
    EXPECT_STREQ(d, "abc");
    char e[16] = "";
    StrAppend(e, "xyz");
    EXPECT_STREQ(e, "xyz");
    StrAppend(e, "12");
    EXPECT_STREQ(e, "xyz12");
}

struct TrimRow {
    std::string in;
    uint16_t flags;
    std::string out;
};

// Bit 0 trims leading blanks and bit 1 trailing ones; other bits have no effect. In row 11, 0xFFFD
// has bit 0 set and bit 1 clear.
const TrimRow kTrimRows[] = {
    /* 0 */ {"  a b  ", 0, "  a b  "},
    /* 1 */ {"  a b  ", 4, "  a b  "}, // only other bits
    /* 2 */ {"", 3, ""},
    /* 3 */ {"   ", 1, ""},
    /* 4 */ {"   ", 2, ""},
    /* 5 */ {"   ", 3, ""},
    /* 6 */ {"  a b  ", 1, "a b  "},
    /* 7 */ {"  a b  ", 2, "  a b"},
    /* 8 */ {"  a b  ", 3, "a b"},
    /* 9 */ {"\ta ", 3, "\ta"}, // a tab is no blank
    /* 10 */ {"ab", 3, "ab"},
    /* 11 */ {" x", 0xFFFD, "x"}, // bit 0 among others
};

TEST(StrTrim, Flags) {
    for (size_t i = 0; i < std::size(kTrimRows); ++i) {
        // StrTrim edits its argument, so each row works on a writable copy with the NUL added
        // back.
        std::vector<char> buf(kTrimRows[i].in.begin(), kTrimRows[i].in.end());
        buf.push_back(0);
        StrTrim(buf.data(), kTrimRows[i].flags);
        EXPECT_EQ(std::string(buf.data()), kTrimRows[i].out) << "row " << i;
    }
}

struct SearchRow {
    const char *text;
    const char *pattern;
    int offset; // -1: null
};

// Only ASCII letters fold: in row 5, 0xE4 and 0xC4 differ by 0x20 and still do not match. An empty
// pattern finds nothing. Row 8 fails at offsets 0 and 1 before "AaB" matches at 2.
const SearchRow kNoCaseRows[] = {
    /* 0 */ {"", "a", -1},
    /* 1 */ {"abc", "", -1},
    /* 2 */ {"a README file", "readme", 2},
    /* 3 */ {"aab", "ab", 1},
    /* 4 */ {"abc", "bcd", -1},
    /* 5 */ {"x\xE4", "\xC4", -1},
    /* 6 */ {"x\xE4", "\xE4", 1},
    /* 7 */ {"12:34", ":3", 2},
    /* 8 */ {"AaAaB", "aab", 2},
    /* 9 */ {"[{", "{", 1}, // '[' and '{' differ by 0x20 but are no letters
};

TEST(StrFindNoCase, Table) {
    for (size_t i = 0; i < std::size(kNoCaseRows); ++i) {
        const SearchRow &r = kNoCaseRows[i];
        const char *got = StrFindNoCase(r.text, r.pattern);
        EXPECT_EQ(got ? int(got - r.text) : -1, r.offset) << "row " << i;
    }
}

TEST(StrSpanAndFindAny, Table) {
    EXPECT_EQ(StrSpan("", "ab"), 0u);
    EXPECT_EQ(StrSpan("abc", ""), 0u);
    // The span counts leading bytes that are in the set, so x ends it after three.
    EXPECT_EQ(StrSpan("aabx", "ab"), 3u);
    EXPECT_EQ(StrSpan("abba", "ab"), 4u);
    const char *p = "path/name";
    EXPECT_EQ(StrFindAny("", "/"), nullptr);
    EXPECT_EQ(StrFindAny(p, ""), nullptr);
    // Either character of the set may match; the slash sits at offset 4.
    EXPECT_EQ(StrFindAny(p, "\\/"), p + 4);
    EXPECT_EQ(StrFindAny(p, "xyz"), nullptr);
}

} // namespace
