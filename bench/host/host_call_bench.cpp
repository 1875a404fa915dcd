// SPDX-License-Identifier: MIT
// What a host call costs when it has nothing to do: DosGetInfoBlocks answers
// two blocks it has kept, so its time is the entry, the test control check
// (one relaxed load while nothing is armed) and the answer.  The peer is an
// out-of-line function handing back two thread-local blocks, the least such
// a call can cost.
#include <vorncd/host.h>

#include <benchmark/benchmark.h>
#include <pair.h>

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

// A side that calls `call` as often as a turn asks.
template <class Call> vornbench::Side calling(Call call) {
    return vornbench::Side([call](uint64_t calls) {
        HostThreadBlock *tib = nullptr;
        HostProcessBlock *pib = nullptr;
        for (uint64_t c = 0; c < calls; ++c) {
            benchmark::DoNotOptimize(call(&tib, &pib));
            benchmark::DoNotOptimize(pib);
        }
        return true;
    });
}

const bool registered =
    (vornbench::registerPair({.name = "DosGetInfoBlocks",
                              .ours = [](int64_t) { return calling(DosGetInfoBlocks); },
                              .peer = [](int64_t) { return calling(plainBlocks); },
                              .args = {},
                              .rounds = 0,
                              .goal = nullptr,
                              .goalValue = 0}),
     true);

} // namespace
