// SPDX-License-Identifier: MIT
// Comparison, stepping, searching, case mapping and space narrowing under the
// three contexts, and their code-page variants.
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

class Contexts : public ::testing::TestWithParam<Kind> {
  protected:
    void SetUp() override { ctx_ = textctx::make(GetParam()); }
    void TearDown() override {
        HostTestReset();
        HostTestSetCodePage(0);
    }
    bool dbcs() const { return GetParam() != textctx::Zero; }
    CpContext ctx_{};
};

INSTANTIATE_TEST_SUITE_P(All, Contexts,
                         ::testing::Values(textctx::Zero, textctx::Range, textctx::Cp932),
                         [](const auto &info) { return std::string(textctx::name(info.param)); });

struct CompareRow {
    std::string a, b;
    uint16_t count;
    int16_t single, dbcsWhole, singleN, dbcsN;
};

const CompareRow kCompareRows[] = {
    /* 0 */ {"abc", "ABC", 3, 0, 0, 0, 0},
    /* 1 */ {"\xE9", "\xC9", 1, 0x20, 0x20, 0x20, 0x20}, // no folding above 0x7F
    /* 2 */ {"a", "ab", 2, -0x42, -0x42, -0x42, -0x42},  // NUL against folded 'B'
                                                         /* 3 */
    {"\x82"
     "a",
     "\x82"
     "A",
     2, 0, 0x20, 0, 0x20}, // trails are not folded
                           /* 4 */
    {"\x82"
     "a",
     "\x82"
     "A",
     1, 0, 0x20, 0, 0}, // no count left for the trails
                        /* 5 */
    {"\x82"
     "a",
     "\x83"
     "a",
     2, -1, -1, -1, -1},                 // different leads, unfolded
    /* 6 */ {"x", "y", 0, -1, -1, 0, 0}, // count 0
    /* 7 */ {"\x82\\", "\x82/", 2, '\\' - '/', '\\' - '/', '\\' - '/', '\\' - '/'},
    /* 8 */
    {"\x82",
     "\x82"
     "b",
     4, -'B', -'b', -'B', -'b'}, // lead against lead, then NUL trail vs 'b'
    /* 9 */ {"abcd", "ABCE", 3, -1, -1, 0, 0},
};

TEST_P(Contexts, CompareNoCase) {
    for (size_t i = 0; i < std::size(kCompareRows); ++i) {
        const CompareRow &r = kCompareRows[i];
        EXPECT_EQ(TxtCompareNoCase(&ctx_, r.a.c_str(), r.b.c_str()),
                  dbcs() ? r.dbcsWhole : r.single)
            << i;
        EXPECT_EQ(TxtCompareNNoCase(&ctx_, r.a.c_str(), r.b.c_str(), r.count),
                  dbcs() ? r.dbcsN : r.singleN)
            << i;
    }
}

TEST_P(Contexts, CompareNWithCountZeroReadsNothing) {
    EXPECT_EQ(TxtCompareNNoCase(&ctx_, nullptr, nullptr, 0), 0);
}

TEST_P(Contexts, NextAndPrevChar) {
    const std::string s = "A\x82\\C\x82"s; // then the NUL
    const char *t = s.c_str();
    EXPECT_EQ(TxtNextChar(&ctx_, t), t + 1);
    EXPECT_EQ(TxtNextChar(&ctx_, t + 1), dbcs() ? t + 3 : t + 2);
    EXPECT_EQ(TxtNextChar(&ctx_, t + 4), t + 5); // a lead byte before the NUL
    EXPECT_EQ(TxtNextChar(&ctx_, t + 5), t + 6); // on the NUL itself
    EXPECT_EQ(TxtPrevChar(&ctx_, t, t), t - 1);  // nothing is read there
    EXPECT_EQ(TxtPrevChar(&ctx_, t, t + 3), dbcs() ? t + 1 : t + 2);
    EXPECT_EQ(TxtPrevChar(&ctx_, t, t + 2), t + 1); // from a trail: its lead
    EXPECT_EQ(TxtPrevChar(&ctx_, t, t + 4), t + 3);
    // A run of lead bytes: pairs from the last byte that is none.
    const std::string run = "a\x82\x82\x82\x82\x82"
                            "b"s;
    const char *r = run.c_str();
    EXPECT_EQ(TxtPrevChar(&ctx_, r, r + 6), dbcs() ? r + 5 : r + 5);
    EXPECT_EQ(TxtPrevChar(&ctx_, r, r + 5), dbcs() ? r + 3 : r + 4);
    EXPECT_EQ(TxtPrevChar(&ctx_, r, r + 7), dbcs() ? r + 5 : r + 6);
    // The walk does not stop at a NUL between start and pos.
    const std::string nul = "\x82\0\x82"
                            "ab"s;
    EXPECT_EQ(TxtPrevChar(&ctx_, nul.data(), nul.data() + 3),
              dbcs() ? nul.data() + 2 : nul.data() + 2);
    EXPECT_EQ(TxtPrevChar(&ctx_, nul.data(), nul.data() + 4),
              dbcs() ? nul.data() + 2 : nul.data() + 3);
}

struct FindRow {
    std::string text;
    std::string what; // one byte for the character searches
    int single, dbcs; // offsets, -1 for null
};

// Double-byte characters with '\', '/', ':' and '.' as trails.
const FindRow kFindCharRows[] = {
    /* 0 */ {"A\x82\\C", "\\", 2, -1},
    /* 1 */
    {"\x82\\"
     "a\\",
     "\\", 1, 3},
    /* 2 */ {"\x83/x/", "/", 1, 3},
    /* 3 */ {"\x84:", ":", 1, -1},
    /* 4 */ {"\x85.\x85..", ".", 1, 4},
    /* 5 */ {"abc", "\x82", -1, -1},
    /* 6 */
    {"\x82"
     "abc",
     "\x82", 0, -1}, // a lead byte is never a one-byte character
    /* 7 */ {"a\x82", "a", 0, 0},
    /* 8 */ {"\x82\x82\\", "\\", 2, 2}, // 0x82 as trail, then a '\' of its own
};

TEST_P(Contexts, FindCharOnlyAtCharacterStarts) {
    for (size_t i = 0; i < std::size(kFindCharRows); ++i) {
        const FindRow &r = kFindCharRows[i];
        const char *t = r.text.c_str();
        const char *got = TxtFindChar(&ctx_, t, uint8_t(r.what[0]));
        EXPECT_EQ(got ? int(got - t) : -1, dbcs() ? r.dbcs : r.single) << i;
    }
    EXPECT_EQ(TxtFindChar(&ctx_, "abc", 0), nullptr);
    const char *abc = "abc";
    EXPECT_EQ(TxtFindChar(&ctx_, abc, 0x162), abc + 1)
        << "a wider character is compared by its low byte";
}

const FindRow kFindLastRows[] = {
    /* 0 */ {"A\x82\\C", "\\", 2, -1},
    /* 1 */ {"\\\x82\\", "\\", 2, 0},
    /* 2 */ {"/\x83/x/\x83/", "/", 6, 4},
    /* 3 */ {"..\x85.", ".", 3, 1},
    /* 4 */ {"a\x82", "a", 0, 0}, // the text ends on a lead byte and its NUL trail
};

TEST_P(Contexts, FindLastChar) {
    for (size_t i = 0; i < std::size(kFindLastRows); ++i) {
        const FindRow &r = kFindLastRows[i];
        const char *t = r.text.c_str();
        const char *got = TxtFindLastChar(&ctx_, t, uint8_t(r.what[0]));
        EXPECT_EQ(got ? int(got - t) : -1, dbcs() ? r.dbcs : r.single) << i;
    }
    EXPECT_EQ(TxtFindLastChar(&ctx_, "abc", 0), nullptr);
}

const FindRow kFindStrRows[] = {
    /* 0 */ {"A\x82\\C", "\\C", 2, -1},
    /* 1 */ {"abc", "", -1, -1},
    /* 2 */ {"aab", "ab", 1, 1},
    /* 3 */
    {"\x82\\"
     "a\\b",
     "\\b", 3, 3},
    /* 4 */
    {"x\x82"
     "a\x82"
     "b",
     "\x82"
     "b",
     3, 3},
    /* 5 */
    {"\x82\x82\x82"
     "b",
     "\x82"
     "b",
     2, 2}, // (0x82 0x82) (0x82 'b')
            /* 6 */
    {"\x82\x82"
     "b",
     "\x82"
     "b",
     1, -1}, // (0x82 0x82) 'b': 1 is a trail
             /* 7 */
    {"\x82\x82"
     "\x82"
     "b",
     "\x82\x82", 0, 0},
    /* 8 */ {"ab", "abc", -1, -1},
    /* 9 */ {"a\x82", "\x82", 1, 1}, // a lead byte before the NUL is a character start
    /* 10 */ {"\x83:\x84:", ":", 1, -1},
};

TEST_P(Contexts, FindStr) {
    for (size_t i = 0; i < std::size(kFindStrRows); ++i) {
        const FindRow &r = kFindStrRows[i];
        const char *t = r.text.c_str();
        const char *got = TxtFindStr(&ctx_, t, r.what.c_str());
        EXPECT_EQ(got ? int(got - t) : -1, dbcs() ? r.dbcs : r.single) << i;
    }
}

TEST_P(Contexts, FindStrWithALeadBytePatternReadsNothingAfterTheText) {
    // Exactly sized: the sanitizer build catches any read after the NUL.
    const std::string s = "abc\x83"
                          "x";
    std::vector<char> v(s.begin(), s.end());
    v.push_back(0);
    EXPECT_EQ(TxtFindStr(&ctx_, v.data(),
                         "\x82"
                         "x"),
              nullptr);
    EXPECT_EQ(TxtFindStr(&ctx_, v.data(), "x\x82"), nullptr);
}

TEST_P(Contexts, NarrowSpaces) {
    struct {
        std::string in, single, dbcs;
    } rows[] = {
        {"A\x81\x40"
         "B",
         "A\x81\x40"
         "B",
         "A  B"},
        {"\x82\x81\x40", "\x82\x81\x40", "\x82\x81\x40"}, // 0x81 is a trail here
        {"\x81\x40\x81\x40", "\x81\x40\x81\x40", "    "},
        {"\x81", "\x81", "\x81"},
        {"\x81\x41", "\x81\x41", "\x81\x41"},
    };
    for (auto &r : rows) {
        std::string s = r.in;
        TxtNarrowSpaces(&ctx_, s.data());
        EXPECT_EQ(s, dbcs() ? r.dbcs : r.single);
    }
}

TEST_P(Contexts, MapCaseThroughTheHost) {
    HostTestSetCodePage(850);
    std::string s = "ab\x82"
                    "a\xE9z";
    EXPECT_EQ(TxtMapCase(&ctx_, s.data()), s.data());
    // All-zero: the process's 850 (0x82 e-acute becomes 0x90; 0xE9 is a
    // capital there).  The 932 context passes over 0x82 'a' and 0xE9 'z'
    // whole; the hand-made range has code page 0 and so maps by 850.
    const std::string want = GetParam() == textctx::Cp932 ? "AB\x82"
                                                            "a\xE9z"
                                                          : "AB\x90"
                                                            "A\xE9Z";
    EXPECT_EQ(s, want);
}

TEST(TxtMapCase, MapsAtMost65535BytesOfATextWithoutNul) {
    const CpContext zero{};
    std::vector<char> exact(65535, 'a'); // no NUL at all within what may be read
    TxtMapCase(&zero, exact.data());
    EXPECT_EQ(std::string(exact.begin(), exact.end()), std::string(65535, 'A'));
    std::vector<char> longer(70000, 'a');
    longer.back() = 0;
    TxtMapCase(&zero, longer.data());
    EXPECT_EQ(longer[65534], 'A');
    EXPECT_EQ(longer[65535], 'a');
}

class Variants : public ::testing::Test {
  protected:
    void TearDown() override {
        HostTestReset();
        HostTestSetCodePage(0);
    }
};

TEST_F(Variants, CodePageZeroFollowsTheProcess) {
    const char *t = "A\x82\\C";
    for (uint32_t process : {850u, 932u}) {
        HostTestSetCodePage(process);
        const bool dbcs = process == 932;
        EXPECT_EQ(TxtFindCharCp(0, t, '\\'), dbcs ? nullptr : t + 2) << process;
        EXPECT_EQ(TxtFindLastCharCp(0, t, '\\'), dbcs ? nullptr : t + 2);
        EXPECT_EQ(TxtFindStrCp(0, t, "\\C"), dbcs ? nullptr : t + 2);
        EXPECT_EQ(TxtNextCharCp(0, t + 1), dbcs ? t + 3 : t + 2);
        EXPECT_EQ(TxtPrevCharCp(0, t, t + 3), dbcs ? t + 1 : t + 2);
        EXPECT_EQ(TxtCompareNoCaseCp(0,
                                     "\x82"
                                     "a",
                                     "\x82"
                                     "A"),
                  dbcs ? 0x20 : 0);
        EXPECT_EQ(TxtCompareNNoCaseCp(0,
                                      "\x82"
                                      "a",
                                      "\x82"
                                      "A",
                                      1),
                  0);
        char sp[] = "\x81\x40";
        TxtNarrowSpacesCp(0, sp);
        EXPECT_EQ(std::string(sp), dbcs ? "  " : "\x81\x40");
        char m[] = "a\x82"
                   "a";
        TxtMapCaseCp(0, m);
        EXPECT_EQ(std::string(m), dbcs ? "A\x82"
                                         "a"
                                       : "A\x90"
                                         "A");
    }
    // A code page given overrides the process's.
    HostTestSetCodePage(850);
    EXPECT_EQ(TxtFindCharCp(932, t, '\\'), nullptr);
    HostTestSetCodePage(932);
    EXPECT_EQ(TxtFindCharCp(850, t, '\\'), t + 2);
}

} // namespace
