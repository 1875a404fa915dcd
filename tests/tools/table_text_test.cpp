// SPDX-License-Identifier: MIT
// vorncd table --text: the text compiles back to the table's own bytes, for
// the built-in table through the tool and for random valid tables through
// the tool's writer itself, each compiled by the real vorncd-tablec.
#include "drive_format.h"
#include "process.h"
#include "run_tool.h"
#include "table_text.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#include <set>
#include <unistd.h>

using vorntest::describe;
using vorntest::runTool;
using vorntest::TempDir;

namespace {

// vorncd-tablec compile TXT into BIN; its exit status, stderr into `errors`.
int compile(const TempDir &dir, const std::string &txt, const std::string &bin,
            std::string &errors) {
    const std::string errFile = dir.file("err");
    const pid_t pid = vorntest::spawn([&] {
        const int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        const std::string s = dir.file("t.S");
        execl(TABLEC, TABLEC, "compile", txt.c_str(), bin.c_str(), s.c_str(), nullptr);
        return 127;
    });
    const int status = vorntest::reap(pid);
    errors = vorntest::readFile(errFile);
    return status;
}

TEST(ToolTableText, TheBuiltInTableCompilesBackByteForByte) {
    TempDir dir;
    vorntest::ToolOptions to;
    to.stdoutPath = dir.file("mine.txt");
    vorntest::writeFile(to.stdoutPath, "");
    const vorntest::ToolRun r = runTool({"table", "--text"}, to);
    ASSERT_EQ(r.status, 0) << describe(r);
    std::string errors;
    ASSERT_EQ(compile(dir, dir.file("mine.txt"), dir.file("mine.bin"), errors), 0) << errors;
    const std::string bytes = vorntest::readFile(dir.file("mine.bin"));
    EXPECT_EQ(bytes.size(), 4815u);
    EXPECT_TRUE(bytes == vorntest::readFile(BUILTIN_TABLE_BIN));
}

void put16(std::string &s, uint32_t v) {
    s += char(v & 0xFF), s += char(v >> 8 & 0xFF);
}
void put32(std::string &s, uint32_t v) {
    put16(s, v & 0xFFFF), put16(s, v >> 16);
}

// A random table that CDTable and the compiler both accept: names of any
// bytes but NUL (quotes, backslashes, control bytes, bytes above 0x7f),
// distinct pairs, levels shared between entries and not, empty drivers.
std::string randomTable(std::mt19937 &rng) {
    auto below = [&](uint32_t n) { return uint32_t(rng() % n); };
    auto name = [&](uint32_t min, uint32_t max) {
        std::string s(min + below(max - min + 1), ' ');
        const char common[] = "\"\\ #ACDR09-:x";
        for (char &c : s)
            c = below(2) ? common[below(sizeof common - 1)] : char(1 + below(255));
        return s;
    };
    std::vector<std::vector<uint16_t>> shapes(1 + below(4));
    for (auto &levels : shapes)
        for (uint32_t n = below(3) == 0 ? 101 : below(20); n; --n)
            levels.push_back(uint16_t(rng()));
    std::string out = name(0, 20) + '\0';
    const uint32_t count = below(30);
    put16(out, count);
    std::set<std::pair<std::string, std::string>> pairs;
    const std::string drivers[] = {name(0, 8), name(0, 8), ""};
    while (pairs.size() < count) {
        const std::string vendor = name(1, 8), product = name(1, 16);
        if (!pairs.insert({vendor, product}).second)
            continue;
        out += vendor + '\0' + product + '\0';
        put16(out, uint16_t(rng()));
        put32(out, rng());
        put32(out, rng());
        out += drivers[below(3)] + '\0';
        put32(out, rng());
        const auto &levels = shapes[below(uint32_t(shapes.size()))];
        put16(out, uint32_t(levels.size()));
        for (uint16_t l : levels)
            put16(out, l);
    }
    return out;
}

TEST(ToolTableText, RandomTablesCompileBackByteForByte) {
    std::mt19937 rng(2112);
    TempDir dir;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const std::string bytes = randomTable(rng);
        cli::Table table;
        std::string why;
        ASSERT_TRUE(cli::decodeTable(bytes.data(), uint32_t(bytes.size()), table, why)) << why;
        vorntest::writeFile(dir.file("t.txt"), cli::tableText(table));
        std::string errors;
        ASSERT_EQ(compile(dir, dir.file("t.txt"), dir.file("t.bin"), errors), 0)
            << errors << vorntest::readFile(dir.file("t.txt"));
        ASSERT_TRUE(vorntest::readFile(dir.file("t.bin")) == bytes)
            << vorntest::readFile(dir.file("t.txt"));
    }
}

} // namespace
