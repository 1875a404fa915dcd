// SPDX-License-Identifier: MIT
// What a host call costs when it has nothing to do: DosGetInfoBlocks answers
// two blocks it has kept, so its time is the entry, the test control check
// (one relaxed load while nothing is armed) and the answer.  The peer is an
// out-of-line function handing back two thread-local blocks, the least such
// a call can cost.
#include <vorncd/host.h>

#include <benchmark/benchmark.h>

namespace {

__attribute__((noinline)) uint32_t plainBlocks(HostThreadBlock **thread,
                                               HostProcessBlock **process) {
    static thread_local HostThreadBlock tib{1, 0};
    static thread_local HostProcessBlock pib{1, 0, 0};
    if (thread)
        *thread = &tib;
    if (process)
        *process = &pib;
    return 0;
}

void BM_HostCall(benchmark::State &state) {
    HostThreadBlock *tib = nullptr;
    HostProcessBlock *pib = nullptr;
    for (auto _ : state) {
        benchmark::DoNotOptimize(DosGetInfoBlocks(&tib, &pib));
        benchmark::DoNotOptimize(pib);
    }
}

void BM_PlainCall(benchmark::State &state) {
    HostThreadBlock *tib = nullptr;
    HostProcessBlock *pib = nullptr;
    for (auto _ : state) {
        benchmark::DoNotOptimize(plainBlocks(&tib, &pib));
        benchmark::DoNotOptimize(pib);
    }
}

} // namespace

BENCHMARK(BM_HostCall)->Name("DosGetInfoBlocks/vorn");
BENCHMARK(BM_PlainCall)->Name("DosGetInfoBlocks/peer");
