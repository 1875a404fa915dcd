// SPDX-License-Identifier: MIT
// The heap against glibc's calloc/free (zero-filled blocks of 16 to 256
// bytes, seeded sizes), and the time to attach a second process to a shared
// heap.
//
// Every heap case runs twice: through the private heap's index and forced
// to the plain walk of the chain ("...Walk"), each a pair (pair.h) with
// glibc in the same run.  "visited" is the heap's own count of the segment
// and block headers, index nodes and address probes its searches looked at
// (for a block, and for a freed pointer's segment), per step of the timed
// turns: per allocation or free in AllocThenFree, per free-and-allocate in
// SteadyState.
#include "heap_view.h"
#include <vorncd/heap.h>
#include <vorncd/heap_check.h>

#include <benchmark/benchmark.h>
#include <pair.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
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

using vornbench::Side;

// Our heap or glibc's calloc/free, the one choice every step makes.
struct Blocks {
    void *heap = nullptr; // null: glibc
    void *alloc(uint32_t size) const { return heap ? HeapAlloc(heap, size) : std::calloc(1, size); }
    void free(void *p) const {
        if (heap)
            HeapFree(heap, p);
        else
            std::free(p);
    }
};

// The heap's own figures for our side: headers visited per step, and (when
// `segments`) the heap's segments.
void heapFigures(Side &side, std::shared_ptr<uint64_t> steps, std::shared_ptr<void *> heap,
                 bool segments) {
    const uint64_t visitsBefore = HeapTestVisits();
    side.report = [=](std::map<std::string, double> &figures) {
        figures["visited"] = double(HeapTestVisits() - visitsBefore) / double(*steps ? *steps : 1);
        if (segments) {
            figures["segments"] = double(vorntest::segments(*heap).size());
        }
    };
}

// (a) allocate n blocks, then free them all in allocation order (or in a
// random one).  A heap that is not sized grows from 4096 bytes: each turn
// starts with a new heap, made outside the timing, so that every turn
// measures the growth.
Side allocThenFree(bool vorn, bool walk, bool sized, bool randomOrder, size_t n) {
    struct Run {
        std::vector<uint32_t> s;
        std::vector<size_t> order;
        std::vector<void *> p;
        std::shared_ptr<void *> heap = std::make_shared<void *>(nullptr);
        std::shared_ptr<uint64_t> steps = std::make_shared<uint64_t>(0);
        ~Run() {
            if (*heap)
                HeapDestroy(*heap);
        }
    };
    auto r = std::make_shared<Run>();
    r->s = sizes(n, kSeed);
    r->order.resize(n);
    for (size_t i = 0; i < n; ++i)
        r->order[i] = i;
    if (randomOrder)
        std::shuffle(r->order.begin(), r->order.end(), std::mt19937(kSeed + 1));
    r->p.resize(n);
    if (vorn && sized && !(*r->heap = heapFor(r->s, false, walk)))
        return Side([](uint64_t) { return false; });
    auto run = [r, vorn](uint64_t calls) {
        if (vorn && !*r->heap)
            return false; // HeapCreate refused
        const Blocks b{vorn ? *r->heap : nullptr};
        for (uint64_t c = 0; c < calls; ++c) {
            for (size_t i = 0; i < r->s.size(); ++i)
                r->p[i] = b.alloc(r->s[i]);
            benchmark::DoNotOptimize(r->p.data());
            for (size_t i : r->order)
                b.free(r->p[i]);
        }
        *r->steps += calls * r->s.size() * 2;
        return true;
    };
    std::function<void()> prepare;
    if (vorn && !sized)
        prepare = [r, walk] {
            if (*r->heap)
                HeapDestroy(*r->heap);
            *r->heap = heapFor(r->s, true, walk);
        };
    Side side(run, prepare);
    if (vorn)
        heapFigures(side, r->steps, r->heap, true);
    return side;
}

// (c) n live blocks; each step frees a random one and allocates a new one.
Side steadyState(bool vorn, bool walk, bool sized, size_t n) {
    struct Run {
        std::vector<uint32_t> fresh;
        std::vector<void *> live;
        std::mt19937 rng{kSeed + 3};
        size_t k = 0;
        Blocks b;
        std::shared_ptr<void *> heap = std::make_shared<void *>(nullptr);
        std::shared_ptr<uint64_t> steps = std::make_shared<uint64_t>(0);
        ~Run() {
            if (*heap)
                HeapDestroy(*heap);
            else
                for (void *p : live)
                    std::free(p);
        }
    };
    auto r = std::make_shared<Run>();
    const auto s = sizes(n, kSeed);
    r->fresh = sizes(1 << 16, kSeed + 2);
    if (vorn && !(*r->heap = heapFor(s, !sized, walk)))
        return Side([](uint64_t) { return false; });
    r->b.heap = *r->heap;
    r->live.resize(n);
    for (size_t i = 0; i < n; ++i)
        r->live[i] = r->b.alloc(s[i]);
    Side side([r](uint64_t calls) {
        const size_t n = r->live.size();
        for (uint64_t c = 0; c < calls; ++c) {
            const size_t i = r->rng() % n;
            const uint32_t size = r->fresh[r->k++ & 0xFFFF];
            r->b.free(r->live[i]);
            r->live[i] = r->b.alloc(size);
            benchmark::DoNotOptimize(r->live[i]);
        }
        *r->steps += calls;
        return true;
    });
    if (vorn)
        heapFigures(side, r->steps, r->heap, false);
    return side;
}

// Every case against glibc in the same run; the walk's cases have glibc
// runs of their own.  The indexed heap's goal: at 100,000 blocks, growing
// and in the steady state, at most 4 times glibc's time (a speed of 0.25);
// the walk has none.
int registered = [] {
    using Make = Side (*)(bool vorn, bool walk, int64_t n);
    const struct {
        const char *name;
        Make make;
        std::vector<int64_t> args;
        double goal = 0; // the least speed against glibc, or none
    } cases[] = {
        {"AllocThenFree/InOrder",
         [](bool v, bool w, int64_t n) { return allocThenFree(v, w, true, false, size_t(n)); },
         {100000}},
        {"AllocThenFree/RandomOrder",
         [](bool v, bool w, int64_t n) { return allocThenFree(v, w, true, true, size_t(n)); },
         {1000, 10000, 100000}},
        // The heap started at 4096 bytes: it grows a segment every ~26
        // blocks; walked, both the search and the free go along the chain.
        {"AllocThenFree/InOrderGrowing",
         [](bool v, bool w, int64_t n) { return allocThenFree(v, w, false, false, size_t(n)); },
         {1000, 10000}},
        {"AllocThenFree/InOrderGrowing",
         [](bool v, bool w, int64_t n) { return allocThenFree(v, w, false, false, size_t(n)); },
         {100000},
         0.25},
        {"SteadyState/Sized",
         [](bool v, bool w, int64_t n) { return steadyState(v, w, true, size_t(n)); },
         {1000, 10000}},
        {"SteadyState/Sized",
         [](bool v, bool w, int64_t n) { return steadyState(v, w, true, size_t(n)); },
         {100000},
         0.25},
        {"SteadyState/Growing",
         [](bool v, bool w, int64_t n) { return steadyState(v, w, false, size_t(n)); },
         {1000, 10000}},
        {"SteadyState/Growing",
         [](bool v, bool w, int64_t n) { return steadyState(v, w, false, size_t(n)); },
         {100000},
         0.25},
    };
    for (bool walk : {false, true})
        for (const auto &c : cases) {
            std::string name = c.name;
            if (walk)
                name.insert(name.find('/'), "Walk");
            const Make make = c.make;
            vornbench::registerPair(
                {.name = name,
                 .ours = [make, walk](int64_t n) { return make(true, walk, n); },
                 .peer = [make, walk](int64_t n) { return make(false, walk, n); },
                 .args = c.args,
                 .rounds = 0,
                 .goal = !walk && c.goal > 0 ? "goal_speed" : nullptr,
                 .goalValue = walk ? 0 : c.goal});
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
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "heap_attach_child")
            .string();
    char address[32];
    std::snprintf(address, sizeof address, "%lx",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(heap)));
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
BENCHMARK(SharedAttach)
    ->Arg(1)
    ->Arg(100)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(50);

} // namespace
