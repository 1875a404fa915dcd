// SPDX-License-Identifier: MIT
// The rounds of a pair (pair.h) and the figures they leave in the
// benchmark's counters: "vorn_median", "vorn_min", "vorn_max" and the
// peer's, in seconds per call, "ratio" (of the medians), "rounds", "calls"
// (a turn's, ours and the peer's), "vorn_GBps" where our side counts bytes,
// the goal where the pair has one, and each side's own figures.
#include "pair.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace vornbench {

namespace {

struct Turns {
    Side side;
    uint64_t calls = 1;
    std::vector<double> perCall; // seconds, one a round
};

// One turn, timed: false when the side failed.
bool turn(Turns &t, double &seconds) {
    if (t.side.prepare)
        t.side.prepare();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = t.side.run(t.calls);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok;
}

// Doubles the calls of a turn until it takes kTurnSeconds (one call with a
// prepare step); these turns warm the side up too.  Gives a turn's time.
bool calibrate(Turns &t, double &seconds) {
    for (;;) {
        if (!turn(t, seconds))
            return false;
        if (t.side.prepare || seconds >= kTurnSeconds || t.calls >= (uint64_t(1) << 32))
            return true;
        t.calls *= 2;
    }
}

void runPair(benchmark::State &state, const Pair &pair) {
    const int64_t arg = pair.args.empty() ? 0 : state.range(0);
    Turns sides[2] = {{pair.ours(arg), 1, {}}, {pair.peer(arg), 1, {}}};
    const char *names[2] = {"vorn", "peer"};
    for (auto _ : state) {
        double once[2] = {0, 0};
        for (int s = 0; s < 2; ++s)
            if (!calibrate(sides[s], once[s])) {
                state.SkipWithError(s == 0 ? "our side failed" : "the peer failed");
                return;
            }
        int rounds = pair.rounds;
        if (rounds <= 0)
            rounds = std::clamp(int(kBudgetSeconds / std::max(once[0] + once[1], 1e-9)), kMinRounds,
                                kMaxRounds);
        for (int r = 0; r < rounds; ++r)
            for (int k = 0; k < 2; ++k) {
                const int s = (r % 2 == 0) ? k : 1 - k;
                double seconds = 0;
                if (!turn(sides[s], seconds)) {
                    state.SkipWithError(s == 0 ? "our side failed" : "the peer failed");
                    return;
                }
                sides[s].perCall.push_back(seconds / double(sides[s].calls));
            }
        double median[2];
        for (int s = 0; s < 2; ++s) {
            std::vector<double> v = sides[s].perCall;
            std::sort(v.begin(), v.end());
            const size_t n = v.size();
            median[s] = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
            const std::string side = names[s];
            state.counters[side + "_median"] = median[s];
            state.counters[side + "_min"] = v.front();
            state.counters[side + "_max"] = v.back();
            state.counters[side + "_calls"] = double(sides[s].calls);
            if (sides[s].side.bytes > 0)
                state.counters[side + "_GBps"] = sides[s].side.bytes / median[s] / 1e9;
        }
        state.counters["rounds"] = rounds;
        state.counters["ratio"] = median[1] > 0 ? median[0] / median[1] : 0;
        if (pair.goal)
            state.counters[pair.goal] = pair.goalValue;
        state.SetIterationTime(median[0]);
    }
    for (int s = 0; s < 2; ++s)
        if (sides[s].side.report) {
            std::map<std::string, double> figures;
            sides[s].side.report(figures);
            for (const auto &[name, value] : figures)
                state.counters[std::string(names[s]) + "_" + name] = value;
        }
}

} // namespace

void registerPair(const Pair &pair) {
    auto *b = benchmark::RegisterBenchmark(
        pair.name.c_str(), [pair](benchmark::State &state) { runPair(state, pair); });
    for (const int64_t arg : pair.args)
        b->Arg(arg);
    b->Iterations(1)->UseManualTime();
}

} // namespace vornbench
