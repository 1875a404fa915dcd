// SPDX-License-Identifier: MIT
// Profile calls at the end of a thread's or the process's life, made by the
// vorn_exit_peer helper (exit_peer.cpp): from an atexit handler, a static
// destructor, and thread-local destructors that run after or before the
// host's own, and CDTable at exit.  Each case's calls must answer as they do
// in mid-life and the helper must end by its exit, with no crash and no
// sanitizer report; the profiles must hold what the calls wrote.
#include "child.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

struct Case {
    const char *name;
    Lines expected;
};

// What main prints before its end, with the last handle of the thread on
// "first".
const Lines kBoth = {"write second ok", "write first ok"};
// Writing to one handle and querying another, then reading back.
const Lines kTwo = {"write first ok",  "query second before",        "close first ok",
                    "close second ok", "reopened first.ini at-exit", "close reopened ok"};

Lines operator+(Lines a, const Lines &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Case kCases[] = {
    {"atexit-two", kBoth + Lines{"main done"} + kTwo},
    {"atexit-one",
     kBoth + Lines{"main done", "write first ok", "close first ok", "query closed failed 6",
                   "reopened first.ini at-exit", "close reopened ok"}},
    {"static", kBoth + Lines{"main done"} + kTwo},
    {"thread-before", kBoth + kTwo + Lines{"main done"}},
    {"thread-after", kBoth + kTwo + Lines{"main done"}},
    {"cdtable", kBoth + Lines{"close first ok", "close second ok", "main done", "CDTable 0",
                              "drive profile has applications ok", "close drive profile ok"}},
};

class ExitCalls : public testing::TestWithParam<Case> {};

TEST_P(ExitCalls, AnswerAsInMidLifeAndEndCleanly) {
    const Case &c = GetParam();
    vorntest::TempDir dir;
    vorntest::Child child =
        vorntest::startProgram("vorn_exit_peer", {c.name, dir.path(), VORNCD_MODULE});
    Lines got;
    for (std::string line; !(line = vorntest::readLine(child)).empty();)
        got.push_back(line);
    const int end = vorntest::waitChild(child);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(end, 0) << vorntest::describeEnd(end);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExitCalls, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &i) {
                             std::string n = i.param.name;
                             for (char &ch : n)
                                 if (ch == '-')
                                     ch = '_';
                             return n;
                         });

} // namespace
