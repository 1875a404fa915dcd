// SPDX-License-Identifier: MIT
// The shared main of the benchmark programs: runs every benchmark with the
// console reporter, then prints, for every case measured as ".../vorn" and
// ".../peer" with the same remaining name, the ratio of their real times.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred)
                continue;
            const std::string name = r.benchmark_name();
            for (const char *side : {"/vorn", "/peer"}) {
                const size_t at = name.find(side);
                if (at == std::string::npos)
                    continue;
                const std::string key = name.substr(0, at) + name.substr(at + 5);
                (side[1] == 'v' ? vorn_ : peer_)[key] = r.GetAdjustedRealTime();
                if (side[1] == 'v')
                    order_.emplace(order_.size(), key);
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
                std::printf("\n%-60s %12s\n", "case (time vorn / time peer)", "ratio");
                header = true;
            }
            std::printf("%-60s %12.3f\n", key.c_str(), v->second / p->second);
        }
        std::fflush(stdout);
    }

  private:
    std::map<std::string, double> vorn_, peer_;
    std::map<size_t, std::string> order_;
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
