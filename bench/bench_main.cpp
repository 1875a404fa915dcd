// SPDX-License-Identifier: MIT
// The shared main of the benchmark programs: runs every benchmark with the
// console reporter, then prints, for every case measured as ".../vorn" and
// ".../peer" with the same remaining name, the ratio of their real times.
// Where the vorn side counts bytes, its throughput follows; where it carries
// a goal counter ("goal_speed": the least peer/vorn speed, "goal_GBps": the
// least throughput), the goal and whether this run met it.  The cases are
// listed in the order they were registered, whatever order they ran in.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            // With repetitions, the median stands for the case.
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if ((r.run_type != Run::RT_Iteration && !median) || r.error_occurred)
                continue;
            const std::string name = caseName(r.run_name.str());
            if (!median && medians_.count(name))
                continue;
            if (median)
                medians_.insert(name);
            for (const char *side : {"/vorn", "/peer"}) {
                const size_t at = name.find(side);
                if (at == std::string::npos)
                    continue;
                const std::string key = name.substr(0, at) + name.substr(at + 5);
                (side[1] == 'v' ? vorn_ : peer_)[key] = r.GetAdjustedRealTime();
                if (side[1] != 'v')
                    continue;
                if (!extra_.count(key))
                    order_.emplace(r.family_index * 1000000 + r.per_family_instance_index, key);
                Extra &e = extra_[key];
                e = Extra{};
                for (const auto &[counter, value] : r.counters) {
                    if (counter == "bytes_per_second")
                        e.gbps = value.value / 1e9;
                    else if (counter == "goal_speed")
                        e.goalSpeed = value.value;
                    else if (counter == "goal_GBps")
                        e.goalGbps = value.value;
                }
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        bool header = false;
        for (const auto &[index, key] : order_) {
            auto v = vorn_.find(key), p = peer_.find(key);
            if (v == vorn_.end() || p == peer_.end() || p->second <= 0)
                continue;
            if (!header) {
                std::printf("\n%-60s %12s %8s %10s  %s\n", "case (time vorn / time peer)", "ratio", "speed",
                            "vorn GB/s", "goal");
                header = true;
            }
            const double ratio = v->second / p->second;
            const Extra &e = extra_[key];
            std::printf("%-60s %12.3f %7.2fx", key.c_str(), ratio, 1 / ratio);
            if (e.gbps > 0)
                std::printf(" %10.2f", e.gbps);
            else
                std::printf(" %10s", "");
            if (e.goalSpeed > 0)
                std::printf("  >= %.2fx %s", e.goalSpeed, 1 / ratio >= e.goalSpeed ? "met" : "MISSED");
            else if (e.goalGbps > 0)
                std::printf("  >= %.0f GB/s %s", e.goalGbps, e.gbps >= e.goalGbps ? "met" : "MISSED");
            std::printf("\n");
        }
        std::fflush(stdout);
    }

  private:
    // The name without the settings a case was registered with
    // ("/min_time:...", "/repeats:..."), which are the same on both sides.
    static std::string caseName(std::string name) {
        for (const char *setting : {"/min_time:", "/repeats:"}) {
            const size_t at = name.find(setting);
            if (at == std::string::npos)
                continue;
            const size_t end = name.find('/', at + 1);
            name.erase(at, end == std::string::npos ? std::string::npos : end - at);
        }
        return name;
    }

    struct Extra {
        double gbps = 0, goalSpeed = 0, goalGbps = 0;
    };
    std::map<std::string, double> vorn_, peer_;
    std::map<std::string, Extra> extra_;
    std::set<std::string> medians_;
    std::map<int64_t, std::string> order_; // by the vorn side's place in registration
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
