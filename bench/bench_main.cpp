// SPDX-License-Identifier: MIT
// The shared main of the benchmark programs.  A pair (pair.h) is printed as
// one line: our median time per call with its spread [min max] over the
// interleaved rounds, the peer's, the ratio of the medians and any figures
// of either side's own; other benchmarks go to the console reporter as they
// are.  At the end, one table of every pair in the order they were
// registered: the ratio (median vorn / median peer), the speed (its
// inverse), both medians with their spread, our throughput where our side
// counts bytes, and the goal where the pair carries one ("goal_speed": the
// least speed, "goal_GBps": the least throughput, "goal_most_<figure>": the
// most that our side's own figure may be) with whether this run met it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

namespace {

// A time in seconds with its unit, in 9 characters.
std::string duration(double seconds) {
    static const struct {
        double scale;
        const char *unit;
    } units[] = {{1e-9, "ns"}, {1e-6, "us"}, {1e-3, "ms"}, {1, "s"}};
    int u = 0;
    while (u < 3 && std::fabs(seconds) >= units[u].scale * 999.5)
        ++u;
    char text[32];
    const double v = seconds / units[u].scale;
    std::snprintf(text, sizeof text,
                  v < 9.995   ? "%.2f %s"
                  : v < 99.95 ? "%.1f %s"
                              : "%.0f %s",
                  v, units[u].unit);
    return text;
}

// "median [min max]" of one side.
std::string spread(const benchmark::UserCounters &c, const char *side) {
    const std::string s = side;
    return duration(c.at(s + "_median").value) + " [" + duration(c.at(s + "_min").value) + " " +
           duration(c.at(s + "_max").value) + "]";
}

double counter(const benchmark::UserCounters &c, const char *name) {
    const auto it = c.find(name);
    return it == c.end() ? 0 : it->second.value;
}

class PairReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        std::vector<Run> others;
        for (const Run &r : runs) {
            if (r.error_occurred || !r.counters.count("ratio")) {
                others.push_back(r);
                continue;
            }
            // The pair's name and argument, without the settings every pair has.
            const std::string name =
                r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
            std::printf("%-52s vorn %-32s peer %-32s ratio %.3f  %d rounds", name.c_str(),
                        spread(r.counters, "vorn").c_str(), spread(r.counters, "peer").c_str(),
                        counter(r.counters, "ratio"), int(counter(r.counters, "rounds")));
            for (const auto &[key, value] : r.counters)
                if (isOwnFigure(key))
                    std::printf("  %s=%.4g", key.c_str(), value.value);
            std::printf("\n");
            std::fflush(stdout);
            pairs_.emplace(r.family_index * 1000000 + r.per_family_instance_index,
                           std::pair{name, r.counters});
        }
        if (!others.empty())
            ConsoleReporter::ReportRuns(others);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        if (pairs_.empty())
            return;
        std::printf("\n%-52s %8s %7s  %-31s %-31s %9s  %s\n", "case (median vorn / median peer)",
                    "ratio", "speed", "vorn median [min max]", "peer median [min max]", "vorn GB/s",
                    "goal");
        for (const auto &[index, entry] : pairs_) {
            const auto &[name, c] = entry;
            const double ratio = counter(c, "ratio"), gbps = counter(c, "vorn_GBps");
            std::printf("%-52s %8.3f %6.2fx  %-31s %-31s", name.c_str(), ratio, 1 / ratio,
                        spread(c, "vorn").c_str(), spread(c, "peer").c_str());
            if (gbps > 0)
                std::printf(" %9.2f", gbps);
            else
                std::printf(" %9s", "");
            if (const double goal = counter(c, "goal_speed"); goal > 0)
                std::printf("  >= %.2fx %s", goal, 1 / ratio >= goal ? "met" : "MISSED");
            else if (const double goal = counter(c, "goal_GBps"); goal > 0)
                std::printf("  >= %.0f GB/s %s", goal, gbps >= goal ? "met" : "MISSED");
            else
                for (const auto &[key, value] : c)
                    if (key.rfind(kMost, 0) == 0) {
                        const std::string figure = key.substr(kMost.size());
                        const double ours = counter(c, ("vorn_" + figure).c_str());
                        std::printf("  %s %.2f <= %.2f %s", figure.c_str(), ours, value.value,
                                    ours > 0 && ours <= value.value ? "met" : "MISSED");
                    }
            std::printf("\n");
        }
        std::fflush(stdout);
    }

  private:
    // A goal on a figure of our side's own: "goal_most_<figure>" holds the
    // most that "vorn_<figure>" may be.
    static inline const std::string kMost = "goal_most_";

    // The figures a side adds of its own, beside those every pair has.
    static bool isOwnFigure(const std::string &key) {
        for (const char *common : {"_median", "_min", "_max", "_calls", "_GBps"})
            if (key.size() > 5 && key.compare(4, std::string::npos, common) == 0)
                return false;
        return key.rfind("vorn_", 0) == 0 || key.rfind("peer_", 0) == 0;
    }

    // By the pair's place in registration, whatever order they ran in.
    std::map<int64_t, std::pair<std::string, benchmark::UserCounters>> pairs_;
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    PairReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
