// SPDX-License-Identifier: MIT
// PathSplit: the table of paths, the bounds of the pieces and of the path,
// null arguments, and double-byte paths whose trails look like separators.
//
// Every field is filled with a sentinel before the call and has guard bytes
// behind it, so a test sees exactly which bytes the call wrote.
#include "code_page.h"
#include "guarded.h"
#include "text_contexts.h"
#include <vorncd/files.h>
#include <vorncd/host_control.h>
#include <vorncd/str.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

constexpr char kSentinel = '#';
constexpr size_t kGuard = 8;

// The four fields with room behind each, all sentinel.
struct Fields {
    char drive[4 + kGuard];
    char directory[PATH_PIECE_SIZE + kGuard];
    char name[PATH_PIECE_SIZE + kGuard];
    char extension[PATH_PIECE_SIZE + kGuard];
    Fields() {
        std::memset(drive, kSentinel, sizeof drive);
        std::memset(directory, kSentinel, sizeof directory);
        std::memset(name, kSentinel, sizeof name);
        std::memset(extension, kSentinel, sizeof extension);
    }
    void split(const char *path) { PathSplit(path, drive, directory, name, extension); }
};

bool untouched(const char *field, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (field[i] != kSentinel)
            return false;
    return true;
}

// A piece field holds `text` and its terminator, and nothing after them was
// written; `text` null: the field was not written at all.
::testing::AssertionResult holds(const char *field, size_t size, const char *text) {
    if (!text)
        return untouched(field, size) ? ::testing::AssertionSuccess()
                                      : ::testing::AssertionFailure() << "written, expected not";
    const size_t n = std::strlen(text);
    if (std::memcmp(field, text, n) != 0 || field[n] != '\0')
        return ::testing::AssertionFailure()
               << "holds \"" << std::string(field, strnlen(field, size)) << "\", expected \""
               << text << "\"";
    if (!untouched(field + n + 1, size - n - 1))
        return ::testing::AssertionFailure() << "written beyond the terminator";
    return ::testing::AssertionSuccess();
}

// The drive field holds `text` without a terminator; the bytes after it are
// the caller's.
::testing::AssertionResult holdsDrive(const char *field, const char *text) {
    const size_t n = text ? std::strlen(text) : 0;
    if (n && std::memcmp(field, text, n) != 0)
        return ::testing::AssertionFailure() << "drive holds \"" << std::string(field, n) << "\"";
    if (!untouched(field + n, sizeof(Fields::drive) - n))
        return ::testing::AssertionFailure() << "drive written beyond its piece";
    return ::testing::AssertionSuccess();
}

struct SplitCase {
    const char *label;
    const char *path;
    const char *drive, *directory, *name, *extension; // null: not written
};

const SplitCase kSplitCases[] = {
    {"full", "C:\\DIR\\FILE.EXT", "C:", "\\DIR\\", "FILE", ".EXT"},
    {"name_only", "FILE", nullptr, nullptr, "FILE", nullptr},
    {"dot_only_extension", "FILE.", nullptr, nullptr, "FILE", "."},
    {"last_dot_begins_extension", "A.B.E", nullptr, nullptr, "A.B", ".E"},
    {"leading_dot", ".PROFILE", nullptr, nullptr, "", ".PROFILE"},
    {"dot_in_directory", "DIR.X\\FILE", nullptr, "DIR.X\\", "FILE", nullptr},
    {"drive_only", "C:", "C:", nullptr, "", nullptr},
    {"drive_root", "C:\\", "C:", "\\", "", nullptr},
    {"root", "\\", nullptr, "\\", "", nullptr},
    {"drive_relative", "C:FILE.TXT", "C:", nullptr, "FILE", ".TXT"},
    {"mixed_separators_slash_last", "C:/A\\B/D.TXT", "C:", "/A\\B/", "D", ".TXT"},
    {"mixed_separators_backslash_last", "C:\\A/B\\D", "C:", "\\A/B\\", "D", nullptr},
    {"colon_far_in", "ABCD:X", "ABC", nullptr, "X", nullptr},
    {"colon_first", ":X", ":", nullptr, "X", nullptr},
    {"empty", "", nullptr, nullptr, "", nullptr},
    {"drive_with_short_name", "C:\\X", "C:", "\\", "X", nullptr},
    {"only_first_colon_counts", "C:A:B", "C:", nullptr, "A:B", nullptr},
    {"separator_after_last_dot", "A.B\\C", nullptr, "A.B\\", "C", nullptr},
};

class PathSplitTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(PathSplitTable, SplitsIntoThePieces) {
    const SplitCase &c = GetParam();
    Fields f;
    f.split(c.path);
    EXPECT_TRUE(holdsDrive(f.drive, c.drive)) << c.path;
    EXPECT_TRUE(holds(f.directory, sizeof f.directory, c.directory)) << c.path;
    EXPECT_TRUE(holds(f.name, sizeof f.name, c.name)) << c.path;
    EXPECT_TRUE(holds(f.extension, sizeof f.extension, c.extension)) << c.path;
}

INSTANTIATE_TEST_SUITE_P(Cases, PathSplitTable, ::testing::ValuesIn(kSplitCases),
                         [](const ::testing::TestParamInfo<SplitCase> &i) {
                             return i.param.label;
                         });

// A piece of 256 bytes or more fills its field and has no terminator; one of
// 255 is followed by one; nothing goes past the 256 bytes.
TEST(PathSplit, PieceBoundAt256Bytes) {
    for (size_t length : {255u, 256u, 257u}) {
        for (int piece = 0; piece < 3; ++piece) {
            const std::string body(length, piece == 0 ? 'D' : piece == 1 ? 'N' : 'E');
            std::string path;
            if (piece == 0)
                path = body.substr(0, length - 1) + "\\"; // a directory of `length` bytes
            else if (piece == 1)
                path = "\\" + body; // a name
            else
                path = "\\." + body.substr(0, length - 1); // an extension, '.' included
            Fields f;
            f.split(path.c_str());
            const char *field = piece == 0 ? f.directory : piece == 1 ? f.name : f.extension;
            const std::string expected = piece == 0 ? path : piece == 1 ? body : path.substr(1);
            ASSERT_EQ(expected.size(), length);
            const size_t stored = length < PATH_PIECE_SIZE ? length : PATH_PIECE_SIZE;
            EXPECT_EQ(std::string(field, stored), expected.substr(0, stored))
                << "piece " << piece << ", length " << length;
            if (length < PATH_PIECE_SIZE) {
                EXPECT_EQ(field[length], '\0') << "piece " << piece;
            }
            EXPECT_TRUE(untouched(field + stored + (length < PATH_PIECE_SIZE), kGuard - 1))
                << "written beyond the field, piece " << piece << ", length " << length;
        }
    }
}

TEST(PathSplit, APathOf300BytesEndsAfterIts259thByte) {
    // "C:\D\", 291 name bytes, ".TXT": the extension lies beyond byte 259.
    const std::string path = "C:\\D\\" + std::string(291, 'N') + ".TXT";
    ASSERT_EQ(path.size(), 300u);
    Fields f;
    f.split(path.c_str());
    EXPECT_TRUE(holdsDrive(f.drive, "C:"));
    EXPECT_TRUE(holds(f.directory, sizeof f.directory, "\\D\\"));
    EXPECT_TRUE(holds(f.name, sizeof f.name, std::string(254, 'N').c_str()));
    EXPECT_TRUE(holds(f.extension, sizeof f.extension, nullptr));

    // An extension that ends exactly at the bound.
    const std::string dotted = "\\" + std::string(255, 'N') + ".AB" + std::string(40, 'X');
    Fields g;
    g.split(dotted.c_str());
    EXPECT_TRUE(holds(g.name, sizeof g.name, std::string(255, 'N').c_str()));
    EXPECT_TRUE(holds(g.extension, sizeof g.extension, ".AB"));
}

TEST(PathSplit, AnyNullArgumentChangesNothing) {
    for (int which = 0; which < 5; ++which) {
        Fields f;
        const char *path = which == 0 ? nullptr : "C:\\DIR\\FILE.EXT";
        PathSplit(path, which == 1 ? nullptr : f.drive, which == 2 ? nullptr : f.directory,
                  which == 3 ? nullptr : f.name, which == 4 ? nullptr : f.extension);
        EXPECT_TRUE(untouched(f.drive, sizeof f.drive)) << which;
        EXPECT_TRUE(untouched(f.directory, sizeof f.directory)) << which;
        EXPECT_TRUE(untouched(f.name, sizeof f.name)) << which;
        EXPECT_TRUE(untouched(f.extension, sizeof f.extension)) << which;
    }
}

// Under code page 932, 0x95 0x5C and 0x83 0x5C are characters whose second
// byte is '\'; 0x81 0x2E and 0x81 0x3A end in '.' and ':'.  Only the real
// separators, dots and colons count.
class PathSplitDoubleByte : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(vorntest::enterCodePage932()); }
    void TearDown() override { vorntest::leaveCodePage932(); }
};

TEST_F(PathSplitDoubleByte, TrailBytesAreNotSeparators) {
    const SplitCase cases[] = {
        {"trails_in_name_and_directory", "C:\\\x95\\\\\x83\\\x95\\.TXT", "C:", "\\\x95\\\\",
         "\x83\\\x95\\", ".TXT"},
        {"trail_last", "C:\\A\\\x95\\", "C:", "\\A\\", "\x95\\", nullptr},
        {"no_real_separator", "\x95\\\x83\\", nullptr, nullptr, "\x95\\\x83\\", nullptr},
        {"trail_dot", "\\A\x81.B", nullptr, "\\", "A\x81.B", nullptr},
        {"trail_colon", "\x81:X", nullptr, nullptr, "\x81:X", nullptr},
        {"slash_trail", "D:/\x95/X/Y", "D:", "/\x95/X/", "Y", nullptr},
    };
    for (const SplitCase &c : cases) {
        Fields f;
        f.split(c.path);
        EXPECT_TRUE(holdsDrive(f.drive, c.drive)) << c.label;
        EXPECT_TRUE(holds(f.directory, sizeof f.directory, c.directory)) << c.label;
        EXPECT_TRUE(holds(f.name, sizeof f.name, c.name)) << c.label;
        EXPECT_TRUE(holds(f.extension, sizeof f.extension, c.extension)) << c.label;
    }
}

TEST_F(PathSplitDoubleByte, ACharacterCutByThe259ByteBoundBecomesASpace) {
    // 258 bytes, then a double-byte character across the bound.
    const std::string path = "\\" + std::string(257, 'N') + "\x95\x41" + "ZZ";
    Fields f;
    f.split(path.c_str());
    EXPECT_TRUE(holds(f.directory, sizeof f.directory, "\\"));
    // The name: 257 'N' and the space, 258 bytes, of which the field takes 256.
    EXPECT_EQ(std::string(f.name, PATH_PIECE_SIZE), std::string(256, 'N'));
    EXPECT_EQ(f.name[PATH_PIECE_SIZE], kSentinel);
    const std::string shorter = "\\" + std::string(250, 'N') + ".E" + std::string(4, 'X') + "\x95";
    Fields g;
    g.split(shorter.c_str());
    EXPECT_TRUE(holds(g.extension, sizeof g.extension, ".EXXXX ")) << "a lone lead at the end";
}

TEST(PathSplit, WithoutTheContextTrailsAreSeparators) {
    // The same bytes split single-byte, as the library does by default.
    ASSERT_EQ(DefaultCpContext.dbcs, 0u);
    Fields f;
    f.split("C:\\A\\\x95\\");
    EXPECT_TRUE(holds(f.directory, sizeof f.directory, "\\A\\\x95\\"));
    EXPECT_TRUE(holds(f.name, sizeof f.name, ""));
}

// The split as the text family's calls make it, one search at a time: the
// reference the one-pass split is held against.
void splitByCalls(const char *path, char *drive, char *directory, char *name, char *extension) {
    auto putPiece = [](char *field, const char *start, uint32_t length) {
        const uint32_t n = length < PATH_PIECE_SIZE ? length : PATH_PIECE_SIZE;
        StrCopyN(field, start, n);
        if (n < PATH_PIECE_SIZE)
            field[n] = '\0';
    };
    char copy[PATH_FIELD_SIZE];
    std::memset(copy, 0, sizeof copy);
    const uint32_t length = StrLength(path);
    StrCopyN(copy, path, length < PATH_FIELD_SIZE - 1 ? length : PATH_FIELD_SIZE - 1);
    const char *rest = copy;
    if (const char *colon = StrFindChar(copy, ':')) {
        rest = StrNextChar(colon);
        const uint32_t offset = uint32_t(rest - copy);
        StrCopyN(drive, copy, offset < 3 ? offset : 3);
    }
    const char *back = StrFindLastChar(rest, '\\'), *slash = StrFindLastChar(rest, '/');
    const char *separator = !back ? slash : !slash ? back : back > slash ? back : slash;
    const char *dot = StrFindLastChar(rest, '.');
    const char *end = rest + StrLength(rest);
    const char *nameEnd = end;
    if (dot && (!separator || dot > separator)) {
        putPiece(extension, dot, uint32_t(end - dot));
        nameEnd = dot;
    }
    const char *nameStart = rest;
    if (separator) {
        putPiece(directory, rest, uint32_t(separator - rest) + 1);
        nameStart = StrNextChar(separator);
    }
    putPiece(name, nameStart, nameEnd > nameStart ? uint32_t(nameEnd - nameStart) : 0);
}

// Random paths of special characters, lead bytes and trails under every
// kind of context, through both tables of walks, each split held against the
// reference field by field (sentinels included).  Paths end right before an
// unreadable page, or start right after one.
class PathSplitAgainstCalls : public textguard::BothWalks {
  protected:
    void SetUp() override {
        BothWalks::SetUp();
        ASSERT_TRUE(memory_.ok());
    }
    textguard::Guarded memory_;
};

INSTANTIATE_TEST_SUITE_P(Walks, PathSplitAgainstCalls, ::testing::Values(true, false),
                         textguard::walksName);

TEST_P(PathSplitAgainstCalls, EveryFieldAsTheCallsGiveIt) {
    const unsigned char alphabet[] = {':',  '\\', '/',  '.',  'A',  'b',  ' ',
                                      0x81, 0x95, 0xE0, 0x5C, 0x40, 0xFC, 0x3A};
    std::mt19937 rng(20261222);
    for (int round = 0; round < 6000; ++round) {
        CpContext c = textctx::make(textctx::Kind(round % 3));
        if (round % 4 == 3) {
            // Any ranges at all, special characters among the lead bytes.
            for (auto &b : c.leadRanges)
                b = rng() % 3 ? uint8_t(rng()) : 0;
            c.dbcs = uint32_t(c.leadRanges[0]) | uint32_t(c.leadRanges[1]) << 8;
            if (c.dbcs == 0)
                c = CpContext{};
        }
        DefaultCpContext = c;
        const size_t n = round % 50 == 0 ? 250 + rng() % 20 : rng() % 80;
        std::string path(n, 'x');
        for (char &ch : path)
            ch = char(alphabet[rng() % sizeof alphabet]);
        const char *p = round % 2 ? memory_.atEnd(path + '\0') : memory_.atStart(path + '\0');
        Fields got, want;
        got.split(p);
        splitByCalls(p, want.drive, want.directory, want.name, want.extension);
        const std::string where = "round " + std::to_string(round);
        ASSERT_EQ(0, std::memcmp(got.drive, want.drive, sizeof got.drive)) << where;
        ASSERT_EQ(0, std::memcmp(got.directory, want.directory, sizeof got.directory)) << where;
        ASSERT_EQ(0, std::memcmp(got.name, want.name, sizeof got.name)) << where;
        ASSERT_EQ(0, std::memcmp(got.extension, want.extension, sizeof got.extension)) << where;
    }
}

} // namespace
