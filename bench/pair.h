// SPDX-License-Identifier: MIT
// A pair: one case measured on our side and on its peer's, in turns.  The
// two sides run interleaved for a number of rounds (ours first in even
// rounds, the peer first in odd ones), so that a burst of load elsewhere on
// the machine, or an fsync's tail latency, falls on both sides alike; each
// side reports the median time of one call over the rounds and the spread
// (min and max), never a mean, and the pair the ratio of the medians
// (bench_main.cpp prints the table).
//
// A turn is `calls` calls of the side's work, timed as one: calls are
// doubled at the start until a turn takes kTurnSeconds, so that a call of a
// few nanoseconds is timed in a batch; a side with a `prepare` step runs one
// call a turn, `prepare` before it and outside the timing.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vornbench {

struct Side {
    Side() = default;
    Side(std::function<bool(uint64_t)> run_, std::function<void()> prepare_ = {}, double bytes_ = 0)
        : run(std::move(run_)), prepare(std::move(prepare_)), bytes(bytes_) {}

    // `calls` times the side's work; false when it failed.
    std::function<bool(uint64_t calls)> run;
    // Before each turn, untimed (a file removed, a heap made afresh).
    std::function<void()> prepare;
    // Bytes one call handles, for the GB/s column (0: not counted).
    double bytes = 0;
    // After the rounds: figures of the side's own (peak memory, headers
    // visited), reported with the side's name before theirs.
    std::function<void(std::map<std::string, double> &)> report;
};

using MakeSide = std::function<Side(int64_t arg)>;

struct Pair {
    std::string name;    // "<case>"; "/<arg>" follows where args are given
    MakeSide ours, peer; // made afresh for each argument, before its rounds
    std::vector<int64_t> args = {};
    int rounds = 0;             // 0: as many as kBudgetSeconds holds, kMinRounds to kMaxRounds
    const char *goal = nullptr; // "goal_speed" (the least peer/vorn speed) or "goal_GBps"
    double goalValue = 0;
};

constexpr double kTurnSeconds = 5e-4, kBudgetSeconds = 0.3;
constexpr int kMinRounds = 5, kMaxRounds = 101;

// Registers the pair as one benchmark per argument, named "<case>[/<arg>]";
// its time is our median, its counters hold both sides' figures.
void registerPair(const Pair &pair);

} // namespace vornbench
