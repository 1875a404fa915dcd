// SPDX-License-Identifier: MIT
// The text family against glibc on texts of 16 bytes, 64 bytes and 1 MiB, in
// bytes per second.  Single-byte cases run under the all-zero
// DefaultCpContext (or an all-zero context); the double-byte walks run under
// code page 932 on text that is half double-byte characters, against the
// nearest single-byte glibc call on the same bytes.
//
// Each case records its goal as a counter: "goal_speed" (the least speed
// relative to glibc) or "goal_GBps" (the least throughput of a walk), which
// the shared main prints beside the ratio.
//
// The figures are medians: every case runs kRepetitions times for
// kSeconds each (in random order across the cases where run-benchmarks asks
// for it), on one processor: the one the program starts on, unless it was
// pinned already (taskset), so that it is not moved between caches midway.
//
// StrCopyN/TxtCopyN: the count is 16-bit, so the 1 MiB text is copied in
// chunks of 65535 bytes (the last one with room for the NUL), and memcpy
// copies the same chunks; memccpy, which stops after the NUL as they do,
// copies them again as a second peer.
#include <vorncd/str.h>
#include <vorncd/txt.h>

#include <benchmark/benchmark.h>

#include <sched.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

// Lower-case letters and spaces, seeded, so the searches have work to do.
std::string letters(size_t n, uint32_t seed = 7) {
    std::mt19937 rng(seed);
    std::string s(n, ' ');
    for (char &c : s)
        c = rng() % 8 == 0 ? ' ' : char('a' + rng() % 26);
    return s;
}

// Half of the characters double-byte under code page 932, one trail in 16 a
// '\' (so the search for '\' meets it as a trail and must pass over it).
std::string shiftJis(size_t n) {
    std::mt19937 rng(11);
    std::string s;
    while (s.size() + 2 <= n) {
        if (rng() % 2) {
            s += char(0x81 + rng() % 31);
            s += rng() % 16 == 0 ? '\\' : char(0x40 + rng() % 63);
        } else {
            s += char('a' + rng() % 26);
        }
    }
    s.resize(n, 'z');
    return s;
}

// Whole pages for `bytes`, so that a buffer lies at the same place in its
// page on every run and on both sides: the short paths (ours and the C
// library's) take a slower way near a page's end.
char *pages(size_t bytes) { return static_cast<char *>(std::aligned_alloc(4096, (bytes + 4095) & ~size_t(4095))); }

// Where the second text of a case lies in its page: never where the first
// does (0), and far from either end.
constexpr size_t kSecond = 1024;

// A text at `offset` in pages of its own.
struct Aligned {
    char *base, *p;
    size_t n;
    explicit Aligned(const std::string &s, size_t offset = 0)
        : base(pages(offset + s.size() + 1)), p(base + offset), n(s.size()) {
        std::memcpy(p, s.c_str(), s.size() + 1);
    }
    ~Aligned() { std::free(base); }
    Aligned(const Aligned &) = delete;
    Aligned &operator=(const Aligned &) = delete;
    const char *c_str() const { return p; }
    char *data() { return p; }
    size_t size() const { return n; }
};

void bytes(benchmark::State &state, size_t n) { state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n)); }

// Keeps a result alive without DoNotOptimize's constraint on a const pointer.
template <class T> void keep(T v) { benchmark::DoNotOptimize(v); }

void lengthVorn(benchmark::State &st) {
    const Aligned s(letters(size_t(st.range(0))));
    for (auto _ : st)
        keep(StrLength(s.c_str()));
    bytes(st, s.size());
}
void lengthPeer(benchmark::State &st) {
    const Aligned s(letters(size_t(st.range(0))));
    for (auto _ : st)
        keep(std::strlen(s.c_str()));
    bytes(st, s.size());
}

// StrCopy placements: the destination below or above the source, near (one
// buffer, the two texts 64 bytes apart) or far (two allocations of their
// own).  The peer is strcpy, which gives the defined result where the two do
// not overlap.
template <bool Below, bool Near> struct Placement {
    char *region = nullptr, *other = nullptr, *src, *dest;
    explicit Placement(const std::string &text) {
        const size_t span = (text.size() + 64 + 63) & ~size_t(63);
        if (Near) {
            region = pages(2 * span);
            src = Below ? region + span : region;
            dest = Below ? region : region + span;
        } else {
            // Two blocks, ordered by address, so "below" holds whatever the allocator did.
            region = pages(span);
            other = pages(span);
            char *low = region < other ? region : other, *high = region < other ? other : region;
            src = Below ? high : low;
            dest = Below ? low : high;
        }
        std::memcpy(src, text.c_str(), text.size() + 1);
    }
    ~Placement() {
        std::free(region);
        std::free(other);
    }
};
template <bool Below, bool Near> void copyVorn(benchmark::State &st) {
    Placement<Below, Near> p(letters(size_t(st.range(0))));
    for (auto _ : st) {
        keep(StrCopy(p.dest, p.src));
        benchmark::ClobberMemory();
    }
    bytes(st, size_t(st.range(0)));
}
template <bool Below, bool Near> void copyPeer(benchmark::State &st) {
    Placement<Below, Near> p(letters(size_t(st.range(0))));
    for (auto _ : st) {
        keep(std::strcpy(p.dest, p.src));
        benchmark::ClobberMemory();
    }
    bytes(st, size_t(st.range(0)));
}

// A text moved 8 bytes down its own buffer and back up again, as trimming
// does; the peer needs strlen and memmove for each move, strcpy being
// undefined on overlap.
void moveVorn(benchmark::State &st) {
    const std::string text = letters(size_t(st.range(0)));
    Aligned buf(std::string(8, ' ') + text);
    for (auto _ : st) {
        keep(StrCopy(buf.data(), buf.data() + 8));
        keep(StrCopy(buf.data() + 8, buf.data()));
        benchmark::ClobberMemory();
    }
    bytes(st, 2 * text.size());
}
void movePeer(benchmark::State &st) {
    const std::string text = letters(size_t(st.range(0)));
    Aligned buf(std::string(8, ' ') + text);
    for (auto _ : st) {
        keep(std::memmove(buf.data(), buf.data() + 8, std::strlen(buf.data() + 8) + 1));
        keep(std::memmove(buf.data() + 8, buf.data(), std::strlen(buf.data()) + 1));
        benchmark::ClobberMemory();
    }
    bytes(st, 2 * text.size());
}

template <int Kind> void copyNVorn(benchmark::State &st) {
    const Aligned s(letters(size_t(st.range(0))));
    Aligned d(std::string(s.size(), '\0'), kSecond);
    const CpContext zero{};
    for (auto _ : st) {
        for (size_t off = 0; off < s.size(); off += 65535) {
            const size_t left = s.size() - off;
            const uint16_t count = uint16_t(left < 65535 ? left + 1 : 65535);
            if (Kind == 0)
                keep(StrCopyN(d.data() + off, s.c_str() + off, count));
            else
                keep(TxtCopyN(&zero, d.data() + off, s.c_str() + off, count));
        }
        benchmark::ClobberMemory();
    }
    bytes(st, s.size());
}
void copyNPeer(benchmark::State &st) {
    const Aligned s(letters(size_t(st.range(0))));
    Aligned d(std::string(s.size(), '\0'), kSecond);
    for (auto _ : st) {
        for (size_t off = 0; off < s.size(); off += 65535) {
            const size_t left = s.size() - off;
            keep(std::memcpy(d.data() + off, s.c_str() + off, left < 65535 ? left + 1 : 65535));
        }
        benchmark::ClobberMemory();
    }
    bytes(st, s.size());
}

// memccpy up to the NUL is the C library's call with the same defined result
// as the bounded copy (memcpy copies a count it is told, without looking for
// the NUL): the fairer peer, a second column beside memcpy.
void copyNPeerMemccpy(benchmark::State &st) {
    const Aligned s(letters(size_t(st.range(0))));
    Aligned d(std::string(s.size(), '\0'), kSecond);
    for (auto _ : st) {
        for (size_t off = 0; off < s.size(); off += 65535) {
            const size_t left = s.size() - off;
            keep(memccpy(d.data() + off, s.c_str() + off, 0, left < 65535 ? left + 1 : 65535));
        }
        benchmark::ClobberMemory();
    }
    bytes(st, s.size());
}

void findCharVorn(benchmark::State &st) {
    const Aligned s(letters(size_t(st.range(0))));
    for (auto _ : st)
        keep(StrFindChar(s.c_str(), '#'));
    bytes(st, s.size());
}
void findCharPeer(benchmark::State &st) {
    const Aligned s(letters(size_t(st.range(0))));
    for (auto _ : st)
        keep(std::strchr(s.c_str(), '#'));
    bytes(st, s.size());
}

void findLastVorn(benchmark::State &st) {
    std::string text = letters(size_t(st.range(0)));
    text[0] = '#';
    const Aligned s(text);
    for (auto _ : st)
        keep(StrFindLastChar(s.c_str(), '#'));
    bytes(st, s.size());
}
void findLastPeer(benchmark::State &st) {
    std::string text = letters(size_t(st.range(0)));
    text[0] = '#';
    const Aligned s(text);
    for (auto _ : st)
        keep(std::strrchr(s.c_str(), '#'));
    bytes(st, s.size());
}

void findStrVorn(benchmark::State &st) {
    const Aligned s(letters(size_t(st.range(0))));
    const CpContext zero{};
    for (auto _ : st)
        keep(TxtFindStr(&zero, s.c_str(), "needle in it"));
    bytes(st, s.size());
}
void findStrPeer(benchmark::State &st) {
    const Aligned s(letters(size_t(st.range(0))));
    for (auto _ : st)
        keep(std::strstr(s.c_str(), "needle in it"));
    bytes(st, s.size());
}

void compareVorn(benchmark::State &st) {
    const std::string text = letters(size_t(st.range(0)));
    const Aligned a(text), b(text, kSecond);
    for (auto _ : st)
        keep(StrCompare(a.c_str(), b.c_str()));
    bytes(st, a.size());
}
void comparePeer(benchmark::State &st) {
    const std::string text = letters(size_t(st.range(0)));
    const Aligned a(text), b(text, kSecond);
    for (auto _ : st)
        keep(std::strcmp(a.c_str(), b.c_str()));
    bytes(st, a.size());
}

// The same texts but for their last byte.
void compareLastVorn(benchmark::State &st) {
    std::string text = letters(size_t(st.range(0))), other = text;
    other.back() = '#';
    const Aligned a(text), b(other, kSecond);
    for (auto _ : st)
        keep(StrCompare(a.c_str(), b.c_str()));
    bytes(st, a.size());
}
void compareLastPeer(benchmark::State &st) {
    std::string text = letters(size_t(st.range(0))), other = text;
    other.back() = '#';
    const Aligned a(text), b(other, kSecond);
    for (auto _ : st)
        keep(std::strcmp(a.c_str(), b.c_str()));
    bytes(st, a.size());
}

void findNoCaseVorn(benchmark::State &st) {
    const Aligned s(letters(size_t(st.range(0))));
    for (auto _ : st)
        keep(StrFindNoCase(s.c_str(), "NEEDLE in it"));
    bytes(st, s.size());
}
void findNoCasePeer(benchmark::State &st) {
    const Aligned s(letters(size_t(st.range(0))));
    for (auto _ : st)
        keep(strcasestr(s.c_str(), "NEEDLE in it"));
    bytes(st, s.size());
}

// Equal texts, and texts that differ in the case of every letter.
template <bool Mixed> std::string other(const std::string &a) {
    std::string b = a;
    if (Mixed)
        for (char &c : b)
            if (c >= 'a' && c <= 'z')
                c = char(c - 32);
    return b;
}
template <bool Mixed> void compareNoCaseVorn(benchmark::State &st) {
    const std::string text = letters(size_t(st.range(0)));
    const Aligned a(text), b(other<Mixed>(text), kSecond);
    const CpContext zero{};
    for (auto _ : st)
        keep(TxtCompareNoCase(&zero, a.c_str(), b.c_str()));
    bytes(st, a.size());
}
template <bool Mixed> void compareNoCasePeer(benchmark::State &st) {
    const std::string text = letters(size_t(st.range(0)));
    const Aligned a(text), b(other<Mixed>(text), kSecond);
    for (auto _ : st)
        keep(strcasecmp(a.c_str(), b.c_str()));
    bytes(st, a.size());
}

// The double-byte walks under code page 932.  '\' occurs only as a trail, so
// the searches for it find nothing; the peers search the same bytes for a
// byte that is absent, or compare them, knowing nothing of characters.
CpContext cp932() {
    CpContext c;
    TxtInitContext(&c, 932, 0);
    return c;
}

void findChar932Vorn(benchmark::State &st) {
    const Aligned s(shiftJis(size_t(st.range(0))));
    const CpContext c = cp932();
    for (auto _ : st)
        keep(TxtFindChar(&c, s.c_str(), '\\'));
    if (TxtFindChar(&c, s.c_str(), '\\') != nullptr)
        st.SkipWithError("found a trail");
    bytes(st, s.size());
}
void findChar932Peer(benchmark::State &st) {
    const Aligned s(shiftJis(size_t(st.range(0))));
    for (auto _ : st)
        keep(std::strchr(s.c_str(), '#'));
    bytes(st, s.size());
}

void findLast932Vorn(benchmark::State &st) {
    const Aligned s(shiftJis(size_t(st.range(0))));
    const CpContext c = cp932();
    for (auto _ : st)
        keep(TxtFindLastChar(&c, s.c_str(), '\\'));
    if (TxtFindLastChar(&c, s.c_str(), '\\') != nullptr)
        st.SkipWithError("found a trail");
    bytes(st, s.size());
}
void findLast932Peer(benchmark::State &st) {
    const Aligned s(shiftJis(size_t(st.range(0))));
    for (auto _ : st)
        keep(std::strrchr(s.c_str(), '\\'));
    bytes(st, s.size());
}

void findStr932Vorn(benchmark::State &st) {
    const Aligned s(shiftJis(size_t(st.range(0))));
    const CpContext c = cp932();
    for (auto _ : st)
        keep(TxtFindStr(&c, s.c_str(), "\\zz"));
    bytes(st, s.size());
}
void findStr932Peer(benchmark::State &st) {
    const Aligned s(shiftJis(size_t(st.range(0))));
    for (auto _ : st)
        keep(std::strstr(s.c_str(), "\\zz"));
    bytes(st, s.size());
}

// The same double-byte text, the second copy with its one-byte letters in
// capitals.
template <bool Peer> void compareNoCase932(benchmark::State &st) {
    const std::string text = shiftJis(size_t(st.range(0)));
    std::string upper = text;
    for (size_t i = 0; i < upper.size(); ++i) {
        if (uint8_t(upper[i]) >= 0x81) {
            ++i; // the trail
            continue;
        }
        if (upper[i] >= 'a' && upper[i] <= 'z')
            upper[i] = char(upper[i] - 32);
    }
    const Aligned a(text), b(upper, kSecond);
    const CpContext c = cp932();
    if (TxtCompareNoCase(&c, a.c_str(), b.c_str()) != 0)
        st.SkipWithError("the texts differ");
    for (auto _ : st) {
        if (Peer)
            keep(strcasecmp(a.c_str(), b.c_str()));
        else
            keep(TxtCompareNoCase(&c, a.c_str(), b.c_str()));
    }
    bytes(st, a.size());
}

// The cases: both sides at every size, the goal recorded on the vorn side.
struct Case {
    const char *name;
    const char *goal; // "goal_speed" or "goal_GBps"
    double value;
    void (*vorn)(benchmark::State &);
    void (*peer)(benchmark::State &);
};

const Case kCases[] = {
    {"StrLength_vs_strlen", "goal_speed", 0.8, lengthVorn, lengthPeer},
    {"StrCopy_destBelow_near_vs_strcpy", "goal_speed", 0.8, copyVorn<true, true>, copyPeer<true, true>},
    {"StrCopy_destBelow_far_vs_strcpy", "goal_speed", 0.8, copyVorn<true, false>, copyPeer<true, false>},
    {"StrCopy_destAbove_near_vs_strcpy", "goal_speed", 0.8, copyVorn<false, true>, copyPeer<false, true>},
    {"StrCopy_destAbove_far_vs_strcpy", "goal_speed", 0.8, copyVorn<false, false>, copyPeer<false, false>},
    {"StrCopy_overlapDownUp_vs_strlen_memmove", "goal_speed", 0.8, moveVorn, movePeer},
    {"StrCopyN_vs_memcpy", "goal_speed", 0.8, copyNVorn<0>, copyNPeer},
    {"TxtCopyN_vs_memcpy", "goal_speed", 0.8, copyNVorn<1>, copyNPeer},
    {"StrCopyN_vs_memccpy", "goal_speed", 0.8, copyNVorn<0>, copyNPeerMemccpy},
    {"TxtCopyN_vs_memccpy", "goal_speed", 0.8, copyNVorn<1>, copyNPeerMemccpy},
    {"StrFindChar_absent_vs_strchr", "goal_speed", 0.8, findCharVorn, findCharPeer},
    {"StrFindLastChar_vs_strrchr", "goal_speed", 0.8, findLastVorn, findLastPeer},
    {"TxtFindStr_absent_vs_strstr", "goal_speed", 0.8, findStrVorn, findStrPeer},
    {"StrCompare_equal_vs_strcmp", "goal_speed", 0.8, compareVorn, comparePeer},
    {"StrCompare_lastByteDiffers_vs_strcmp", "goal_speed", 0.8, compareLastVorn, compareLastPeer},
    {"StrFindNoCase_absent_vs_strcasestr", nullptr, 0, findNoCaseVorn, findNoCasePeer},
    {"TxtCompareNoCase_equal_vs_strcasecmp", "goal_speed", 0.8, compareNoCaseVorn<false>, compareNoCasePeer<false>},
    {"TxtCompareNoCase_caseDiffers_vs_strcasecmp", "goal_speed", 0.8, compareNoCaseVorn<true>,
     compareNoCasePeer<true>},
    {"TxtFindChar932_trails_vs_strchr", "goal_GBps", 8, findChar932Vorn, findChar932Peer},
    {"TxtFindLastChar932_trails_vs_strrchr", "goal_GBps", 4, findLast932Vorn, findLast932Peer},
    {"TxtFindStr932_absent_vs_strstr", "goal_GBps", 4, findStr932Vorn, findStr932Peer},
    {"TxtCompareNoCase932_vs_strcasecmp", "goal_GBps", 4, compareNoCase932<false>, compareNoCase932<true>},
};

constexpr int kRepetitions = 9;
constexpr double kSeconds = 0.02;

void pinToThisProcessor() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) <= 1)
        return;
    const int cpu = sched_getcpu();
    if (cpu < 0)
        return;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

void registerAll() {
    pinToThisProcessor();
    for (const Case &c : kCases) {
        auto *v = benchmark::RegisterBenchmark((std::string(c.name) + "/vorn").c_str(),
                                               [c](benchmark::State &st) {
                                                   c.vorn(st);
                                                   // A walk's throughput counts on long texts only.
                                                   const bool walk = std::string(c.goal ? c.goal : "") == "goal_GBps";
                                                   if (c.goal && (!walk || st.range(0) >= (1 << 20)))
                                                       st.counters[c.goal] = c.value;
                                               });
        auto *p = benchmark::RegisterBenchmark((std::string(c.name) + "/peer").c_str(), c.peer);
        for (auto *b : {v, p}) {
            for (int64_t n : {16, 64, 1 << 20})
                b->Arg(n);
            b->Repetitions(kRepetitions)->MinTime(kSeconds)->ReportAggregatesOnly(true);
        }
    }
}

const bool registered = (registerAll(), true);

} // namespace
