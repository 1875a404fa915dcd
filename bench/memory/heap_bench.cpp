// SPDX-License-Identifier: MIT
// The heap against glibc's calloc/free (zero-filled blocks of 16 to 256
// bytes, seeded sizes), and the time to attach a second process to a shared
// heap.
//
// Every heap case runs twice: through the private heap's index (".../vorn")
// and forced to the plain walk of the chain ("...Walk/vorn"), each with
// glibc in the same run.  "visited" is the heap's own count of the segment
// and block headers, index nodes and address probes its searches looked at
// (for a block, and for a freed pointer's segment), per step of the timed
// loop: per allocation or free in AllocThenFree, per free-and-allocate in
// SteadyState.
#include "heap_view.h"
#include <vorncd/heap.h>
#include <vorncd/heap_check.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kSeed = 1222;

std::vector<uint32_t> sizes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<uint32_t> d(16, 256);
    std::vector<uint32_t> out(n);
    for (auto &s : out)
        s = d(rng);
    return out;
}

// A heap sized for these blocks: segments of room for up to 50,000 blocks
// each (an allocation count is 16 bits wide, so one segment never serves
// 65,535 blocks at once), with a quarter's slack for the steady state's
// churn.  With `grown` the heap starts at 4096 bytes and grows by itself.
void *heapFor(const std::vector<uint32_t> &s, bool grown, bool walk) {
    void *heap = grown ? HeapCreate(4096, 0) : nullptr;
    if (walk && heap)
        HeapTestWalk(heap);
    if (grown)
        return heap;
    for (size_t at = 0; at < s.size(); at += 50000) {
        uint64_t total = 40;
        for (size_t i = at; i < s.size() && i < at + 50000; ++i)
            total += ((s[i] + 3) & ~3u) + 16;
        const uint32_t size = uint32_t(total + total / 4 + 65536);
        void *seg = heap ? HeapAddSegment(heap, size, 0) : HeapCreate(size, 0);
        if (!seg)
            return nullptr;
        if (!heap)
            heap = seg;
    }
    if (walk)
        HeapTestWalk(heap);
    return heap;
}

// (a) allocate n blocks, then free them all in allocation order.
void AllocThenFree(benchmark::State &state, bool vorn, bool walk, bool sized, bool randomOrder) {
    const size_t n = size_t(state.range(0));
    const auto s = sizes(n, kSeed);
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = i;
    if (randomOrder)
        std::shuffle(order.begin(), order.end(), std::mt19937(kSeed + 1));
    std::vector<void *> p(n);
    void *heap = vorn ? heapFor(s, !sized, walk) : nullptr;
    if (vorn && !heap) {
        state.SkipWithError("HeapCreate refused");
        return;
    }
    const uint64_t visitsBefore = HeapTestVisits();
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i)
            p[i] = vorn ? HeapAlloc(heap, s[i]) : std::calloc(1, s[i]);
        benchmark::DoNotOptimize(p.data());
        for (size_t i : order) {
            if (vorn)
                HeapFree(heap, p[i]);
            else
                std::free(p[i]);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n) * 2);
    if (vorn) {
        state.counters["visited"] = double(HeapTestVisits() - visitsBefore) / double(state.iterations() * n * 2);
        state.counters["segments"] = double(vorntest::segments(heap).size());
        HeapDestroy(heap);
    }
}

// (c) n live blocks; each step frees a random one and allocates a new one.
void SteadyState(benchmark::State &state, bool vorn, bool walk, bool sized) {
    const size_t n = size_t(state.range(0));
    const auto s = sizes(n, kSeed);
    const auto fresh = sizes(1 << 16, kSeed + 2);
    void *heap = vorn ? heapFor(s, !sized, walk) : nullptr;
    std::vector<void *> live(n);
    for (size_t i = 0; i < n; ++i)
        live[i] = vorn ? HeapAlloc(heap, s[i]) : std::calloc(1, s[i]);
    std::mt19937 rng(kSeed + 3);
    size_t k = 0;
    const uint64_t visitsBefore = HeapTestVisits();
    for (auto _ : state) {
        const size_t i = rng() % n;
        const uint32_t size = fresh[k++ & 0xFFFF];
        if (vorn) {
            HeapFree(heap, live[i]);
            live[i] = HeapAlloc(heap, size);
        } else {
            std::free(live[i]);
            live[i] = std::calloc(1, size);
        }
        benchmark::DoNotOptimize(live[i]);
    }
    if (vorn) {
        state.counters["visited"] = double(HeapTestVisits() - visitsBefore) / double(state.iterations());
        HeapDestroy(heap);
    } else {
        for (void *p : live)
            std::free(p);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void Args(benchmark::internal::Benchmark *b) { b->Arg(1000)->Arg(10000)->Arg(100000); }

// Registered by name, so that every "<case>/vorn" meets its "<case>/peer";
// the walk's cases have their own glibc runs.
int registered = [] {
    for (bool walk : {false, true}) {
        const std::string w = walk ? "Walk" : "";
        for (bool vorn : {true, false}) {
            const std::string side = vorn ? "/vorn" : "/peer";
            auto name = [&](const char *c) { return std::string(c) + w + side; };
            benchmark::RegisterBenchmark(name("AllocThenFree/InOrder").c_str(), AllocThenFree, vorn, walk, true,
                                         false)
                ->Arg(100000)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(name("AllocThenFree/RandomOrder").c_str(), AllocThenFree, vorn, walk,
                                         true, true)
                ->Apply(Args)
                ->Unit(benchmark::kMillisecond);
            // The heap started at 4096 bytes: it grows a segment every ~26
            // blocks; walked, both the search and the free go along the chain.
            benchmark::RegisterBenchmark(name("AllocThenFree/InOrderGrowing").c_str(), AllocThenFree, vorn, walk,
                                         false, false)
                ->Apply(Args)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
            benchmark::RegisterBenchmark(name("SteadyState/Sized").c_str(), SteadyState, vorn, walk, true)
                ->Apply(Args)
                ->MinTime(walk ? 0.1 : 0.5);
            benchmark::RegisterBenchmark(name("SteadyState/Growing").c_str(), SteadyState, vorn, walk, false)
                ->Apply(Args)
                ->MinTime(walk ? 0.1 : 0.5);
        }
    }
    return 0;
}();

// Attaching a second process to a shared heap of `segments` segments: the
// child times its own HeapAttach (every segment got, the id entered).
void SharedAttach(benchmark::State &state) {
    static const std::string arena = "vornbench-" + std::to_string(getpid());
    setenv("VORNHOST_SHM_NAME", arena.c_str(), 1);
    const int segments = int(state.range(0));
    void *heap = HeapCreate(4096, 1);
    if (!heap) {
        state.SkipWithError("no shared heap");
        return;
    }
    HeapAlloc(heap, 3800);
    for (int i = 1; i < segments; ++i)
        HeapAlloc(heap, 4000);
    const std::string child =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "heap_attach_child").string();
    char address[32];
    std::snprintf(address, sizeof address, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(heap)));
    for (auto _ : state) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            break;
        pid_t pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execl(child.c_str(), child.c_str(), address, static_cast<char *>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        char line[64] = {0};
        ssize_t got = read(out[0], line, sizeof line - 1);
        unsigned rc = 1;
        long long ns = 0;
        if (got <= 0 || std::sscanf(line, "%u %lld", &rc, &ns) != 2 || rc != 0) {
            state.SkipWithError("the child could not attach");
        }
        state.SetIterationTime(double(ns) / 1e9);
        close(in[1]);
        close(out[0]);
        waitpid(pid, nullptr, 0);
        HeapRemoveProcess(heap, uint32_t(pid));
    }
    HeapDestroy(heap);
}
BENCHMARK(SharedAttach)->Arg(1)->Arg(100)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

} // namespace
