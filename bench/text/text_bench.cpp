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
// Each case is a pair (pair.h): ours and glibc's in turns, in batches of
// calls, the medians over the rounds compared; all on one processor: the
// one the program starts on, unless it was pinned already (taskset), so
// that it is not moved between caches midway.
//
// StrCopyN/TxtCopyN: the count is 16-bit, so the 1 MiB text is copied in
// chunks of 65535 bytes (the last one with room for the NUL), and memcpy
// copies the same chunks; memccpy, which stops after the NUL as they do,
// copies them again as a second peer.
#include <vorncd/str.h>
#include <vorncd/txt.h>

#include <benchmark/benchmark.h>
#include <pair.h>

#include <sched.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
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
char *pages(size_t bytes) {
    return static_cast<char *>(std::aligned_alloc(4096, (bytes + 4095) & ~size_t(4095)));
}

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

using vornbench::Side;

// Keeps a result alive without DoNotOptimize's constraint on a const pointer.
template <class T> void keep(T v) {
    benchmark::DoNotOptimize(v);
}

// A side that makes `call(fixture)` as often as a turn asks, on a fixture
// made once for the pair's rounds; one call handles `bytes`.
template <class F, class Call> Side repeat(std::shared_ptr<F> fixture, size_t bytes, Call call) {
    return Side(
        [fixture, call](uint64_t calls) {
            for (uint64_t i = 0; i < calls; ++i)
                call(*fixture);
            return true;
        },
        {}, double(bytes));
}

// One text, or two (the second at kSecond in its pages).
using One = Aligned;
struct Two {
    Aligned a, b;
    Two(const std::string &x, const std::string &y) : a(x), b(y, kSecond) {}
};
std::shared_ptr<One> one(const std::string &s) {
    return std::make_shared<One>(s);
}
std::shared_ptr<Two> two(const std::string &a, const std::string &b) {
    return std::make_shared<Two>(a, b);
}

Side lengthVorn(int64_t n) {
    auto s = one(letters(size_t(n)));
    return repeat(s, s->size(), [](One &s) { keep(StrLength(s.c_str())); });
}
Side lengthPeer(int64_t n) {
    auto s = one(letters(size_t(n)));
    return repeat(s, s->size(), [](One &s) { keep(std::strlen(s.c_str())); });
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
    Placement(const Placement &) = delete;
    Placement &operator=(const Placement &) = delete;
};
template <bool Below, bool Near> Side copyVorn(int64_t n) {
    auto p = std::make_shared<Placement<Below, Near>>(letters(size_t(n)));
    return repeat(p, size_t(n), [](Placement<Below, Near> &p) {
        keep(StrCopy(p.dest, p.src));
        benchmark::ClobberMemory();
    });
}
template <bool Below, bool Near> Side copyPeer(int64_t n) {
    auto p = std::make_shared<Placement<Below, Near>>(letters(size_t(n)));
    return repeat(p, size_t(n), [](Placement<Below, Near> &p) {
        keep(std::strcpy(p.dest, p.src));
        benchmark::ClobberMemory();
    });
}

// A text moved 8 bytes down its own buffer and back up again, as trimming
// does; the peer needs strlen and memmove for each move, strcpy being
// undefined on overlap.
Side moveVorn(int64_t n) {
    auto buf = one(std::string(8, ' ') + letters(size_t(n)));
    return repeat(buf, 2 * size_t(n), [](One &buf) {
        keep(StrCopy(buf.data(), buf.data() + 8));
        keep(StrCopy(buf.data() + 8, buf.data()));
        benchmark::ClobberMemory();
    });
}
Side movePeer(int64_t n) {
    auto buf = one(std::string(8, ' ') + letters(size_t(n)));
    return repeat(buf, 2 * size_t(n), [](One &buf) {
        keep(std::memmove(buf.data(), buf.data() + 8, std::strlen(buf.data() + 8) + 1));
        keep(std::memmove(buf.data() + 8, buf.data(), std::strlen(buf.data()) + 1));
        benchmark::ClobberMemory();
    });
}

// The text copied in chunks of 65535 bytes by `copy(dest, src, count)`.
template <class Copy> Side chunked(int64_t n, Copy copy) {
    auto t = two(letters(size_t(n)), std::string(size_t(n), '\0'));
    return repeat(t, size_t(n), [copy](Two &t) {
        const size_t size = t.a.size();
        for (size_t off = 0; off < size; off += 65535) {
            const size_t left = size - off;
            copy(t.b.data() + off, t.a.c_str() + off, left < 65535 ? left + 1 : 65535);
        }
        benchmark::ClobberMemory();
    });
}
template <int Kind> Side copyNVorn(int64_t n) {
    return chunked(n, [zero = CpContext{}](char *d, const char *s, size_t count) {
        if (Kind == 0)
            keep(StrCopyN(d, s, uint16_t(count)));
        else
            keep(TxtCopyN(&zero, d, s, uint16_t(count)));
    });
}
Side copyNPeer(int64_t n) {
    return chunked(n, [](char *d, const char *s, size_t count) { keep(std::memcpy(d, s, count)); });
}

// memccpy up to the NUL is the C library's call with the same defined result
// as the bounded copy (memcpy copies a count it is told, without looking for
// the NUL): the fairer peer, a second column beside memcpy.
Side copyNPeerMemccpy(int64_t n) {
    return chunked(n, [](char *d, const char *s, size_t count) { keep(memccpy(d, s, 0, count)); });
}

Side findCharVorn(int64_t n) {
    auto s = one(letters(size_t(n)));
    return repeat(s, s->size(), [](One &s) { keep(StrFindChar(s.c_str(), '#')); });
}
Side findCharPeer(int64_t n) {
    auto s = one(letters(size_t(n)));
    return repeat(s, s->size(), [](One &s) { keep(std::strchr(s.c_str(), '#')); });
}

std::string hashFirst(int64_t n) {
    std::string text = letters(size_t(n));
    text[0] = '#';
    return text;
}
Side findLastVorn(int64_t n) {
    auto s = one(hashFirst(n));
    return repeat(s, s->size(), [](One &s) { keep(StrFindLastChar(s.c_str(), '#')); });
}
Side findLastPeer(int64_t n) {
    auto s = one(hashFirst(n));
    return repeat(s, s->size(), [](One &s) { keep(std::strrchr(s.c_str(), '#')); });
}

Side findStrVorn(int64_t n) {
    auto s = one(letters(size_t(n)));
    return repeat(s, s->size(), [zero = CpContext{}](One &s) {
        keep(TxtFindStr(&zero, s.c_str(), "needle in it"));
    });
}
Side findStrPeer(int64_t n) {
    auto s = one(letters(size_t(n)));
    return repeat(s, s->size(), [](One &s) { keep(std::strstr(s.c_str(), "needle in it")); });
}

Side compareVorn(int64_t n) {
    const std::string text = letters(size_t(n));
    auto t = two(text, text);
    return repeat(t, text.size(), [](Two &t) { keep(StrCompare(t.a.c_str(), t.b.c_str())); });
}
Side comparePeer(int64_t n) {
    const std::string text = letters(size_t(n));
    auto t = two(text, text);
    return repeat(t, text.size(), [](Two &t) { keep(std::strcmp(t.a.c_str(), t.b.c_str())); });
}

// The same texts but for their last byte.
std::shared_ptr<Two> lastDiffers(int64_t n) {
    std::string text = letters(size_t(n)), other = text;
    other.back() = '#';
    return two(text, other);
}
Side compareLastVorn(int64_t n) {
    return repeat(lastDiffers(n), size_t(n),
                  [](Two &t) { keep(StrCompare(t.a.c_str(), t.b.c_str())); });
}
Side compareLastPeer(int64_t n) {
    return repeat(lastDiffers(n), size_t(n),
                  [](Two &t) { keep(std::strcmp(t.a.c_str(), t.b.c_str())); });
}

Side findNoCaseVorn(int64_t n) {
    auto s = one(letters(size_t(n)));
    return repeat(s, s->size(), [](One &s) { keep(StrFindNoCase(s.c_str(), "NEEDLE in it")); });
}
Side findNoCasePeer(int64_t n) {
    auto s = one(letters(size_t(n)));
    return repeat(s, s->size(), [](One &s) { keep(strcasestr(s.c_str(), "NEEDLE in it")); });
}

// Equal texts, and texts that differ in the case of every letter.
template <bool Mixed> std::shared_ptr<Two> cased(int64_t n) {
    const std::string a = letters(size_t(n));
    std::string b = a;
    if (Mixed)
        for (char &c : b)
            if (c >= 'a' && c <= 'z')
                c = char(c - 32);
    return two(a, b);
}
template <bool Mixed> Side compareNoCaseVorn(int64_t n) {
    return repeat(cased<Mixed>(n), size_t(n), [zero = CpContext{}](Two &t) {
        keep(TxtCompareNoCase(&zero, t.a.c_str(), t.b.c_str()));
    });
}
template <bool Mixed> Side compareNoCasePeer(int64_t n) {
    return repeat(cased<Mixed>(n), size_t(n),
                  [](Two &t) { keep(strcasecmp(t.a.c_str(), t.b.c_str())); });
}

// The double-byte walks under code page 932.  '\' occurs only as a trail, so
// the searches for it find nothing; the peers search the same bytes for a
// byte that is absent, or compare them, knowing nothing of characters.
CpContext cp932() {
    CpContext c;
    TxtInitContext(&c, 932, 0);
    return c;
}

// A walk's side that first checks, outside the timing, that the search
// finds nothing (a side that fails ends the pair with an error).
template <class Call> Side walk932(int64_t n, Call call) {
    auto s = one(shiftJis(size_t(n)));
    Side side = repeat(s, s->size(), call);
    if (!call(*s))
        return Side([](uint64_t) { return false; });
    return side;
}
Side findChar932Vorn(int64_t n) {
    return walk932(n, [c = cp932()](One &s) {
        const char *at = TxtFindChar(&c, s.c_str(), '\\');
        keep(at);
        return at == nullptr;
    });
}
Side findChar932Peer(int64_t n) {
    auto s = one(shiftJis(size_t(n)));
    return repeat(s, s->size(), [](One &s) { keep(std::strchr(s.c_str(), '#')); });
}

Side findLast932Vorn(int64_t n) {
    return walk932(n, [c = cp932()](One &s) {
        const char *at = TxtFindLastChar(&c, s.c_str(), '\\');
        keep(at);
        return at == nullptr;
    });
}
Side findLast932Peer(int64_t n) {
    auto s = one(shiftJis(size_t(n)));
    return repeat(s, s->size(), [](One &s) { keep(std::strrchr(s.c_str(), '\\')); });
}

Side findStr932Vorn(int64_t n) {
    auto s = one(shiftJis(size_t(n)));
    return repeat(s, s->size(), [c = cp932()](One &s) { keep(TxtFindStr(&c, s.c_str(), "\\zz")); });
}
Side findStr932Peer(int64_t n) {
    auto s = one(shiftJis(size_t(n)));
    return repeat(s, s->size(), [](One &s) { keep(std::strstr(s.c_str(), "\\zz")); });
}

// The same double-byte text, the second copy with its one-byte letters in
// capitals.
std::shared_ptr<Two> upper932(int64_t n) {
    const std::string text = shiftJis(size_t(n));
    std::string upper = text;
    for (size_t i = 0; i < upper.size(); ++i) {
        if (uint8_t(upper[i]) >= 0x81) {
            ++i; // the trail
            continue;
        }
        if (upper[i] >= 'a' && upper[i] <= 'z')
            upper[i] = char(upper[i] - 32);
    }
    return two(text, upper);
}
Side compareNoCase932Vorn(int64_t n) {
    auto t = upper932(n);
    const CpContext c = cp932();
    if (TxtCompareNoCase(&c, t->a.c_str(), t->b.c_str()) != 0)
        return Side([](uint64_t) { return false; }); // the texts differ
    return repeat(t, size_t(n),
                  [c](Two &t) { keep(TxtCompareNoCase(&c, t.a.c_str(), t.b.c_str())); });
}
Side compareNoCase932Peer(int64_t n) {
    return repeat(upper932(n), size_t(n),
                  [](Two &t) { keep(strcasecmp(t.a.c_str(), t.b.c_str())); });
}

// The cases: both sides at every size, the goal recorded on the vorn side.
// `value` holds at every size unless `shortValue` (not 0) sets the goal at
// 16 bytes, where the call's own cost is most of the time.
struct Case {
    const char *name;
    const char *goal; // "goal_speed" or "goal_GBps"
    double value;
    Side (*vorn)(int64_t);
    Side (*peer)(int64_t);
    double shortValue = 0;
};

const Case kCases[] = {
    {"StrLength_vs_strlen", "goal_speed", 0.8, lengthVorn, lengthPeer},
    {"StrCopy_destBelow_near_vs_strcpy", "goal_speed", 0.8, copyVorn<true, true>,
     copyPeer<true, true>},
    {"StrCopy_destBelow_far_vs_strcpy", "goal_speed", 0.8, copyVorn<true, false>,
     copyPeer<true, false>},
    {"StrCopy_destAbove_near_vs_strcpy", "goal_speed", 0.8, copyVorn<false, true>,
     copyPeer<false, true>},
    {"StrCopy_destAbove_far_vs_strcpy", "goal_speed", 0.8, copyVorn<false, false>,
     copyPeer<false, false>},
    {"StrCopy_overlapDownUp_vs_strlen_memmove", "goal_speed", 0.8, moveVorn, movePeer},
    {"StrCopyN_vs_memcpy", "goal_speed", 0.8, copyNVorn<0>, copyNPeer},
    {"TxtCopyN_vs_memcpy", "goal_speed", 0.8, copyNVorn<1>, copyNPeer},
    {"StrCopyN_vs_memccpy", "goal_speed", 0.8, copyNVorn<0>, copyNPeerMemccpy},
    {"TxtCopyN_vs_memccpy", "goal_speed", 0.8, copyNVorn<1>, copyNPeerMemccpy},
    {"StrFindChar_absent_vs_strchr", "goal_speed", 0.8, findCharVorn, findCharPeer, 0.9},
    {"StrFindLastChar_vs_strrchr", "goal_speed", 0.8, findLastVorn, findLastPeer},
    {"TxtFindStr_absent_vs_strstr", "goal_speed", 0.8, findStrVorn, findStrPeer},
    {"StrCompare_equal_vs_strcmp", "goal_speed", 0.8, compareVorn, comparePeer},
    {"StrCompare_lastByteDiffers_vs_strcmp", "goal_speed", 0.8, compareLastVorn, compareLastPeer},
    {"StrFindNoCase_absent_vs_strcasestr", nullptr, 0, findNoCaseVorn, findNoCasePeer},
    {"TxtCompareNoCase_equal_vs_strcasecmp", "goal_speed", 0.8, compareNoCaseVorn<false>,
     compareNoCasePeer<false>, 0.9},
    {"TxtCompareNoCase_caseDiffers_vs_strcasecmp", "goal_speed", 0.8, compareNoCaseVorn<true>,
     compareNoCasePeer<true>, 0.9},
    {"TxtFindChar932_trails_vs_strchr", "goal_GBps", 8, findChar932Vorn, findChar932Peer},
    {"TxtFindLastChar932_trails_vs_strrchr", "goal_GBps", 4, findLast932Vorn, findLast932Peer},
    {"TxtFindStr932_absent_vs_strstr", "goal_GBps", 4, findStr932Vorn, findStr932Peer},
    {"TxtCompareNoCase932_vs_strcasecmp", "goal_GBps", 4, compareNoCase932Vorn,
     compareNoCase932Peer},
};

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
    for (const Case &c : kCases)
        for (int64_t n : {16, 64, 1 << 20}) {
            // A walk's throughput counts on long texts only.
            const bool walk = c.goal && std::strcmp(c.goal, "goal_GBps") == 0;
            const bool goal = c.goal && (!walk || n >= (1 << 20));
            const double value = n == 16 && c.shortValue != 0 ? c.shortValue : c.value;
            vornbench::registerPair({.name = c.name,
                                     .ours = c.vorn,
                                     .peer = c.peer,
                                     .args = {n},
                                     .rounds = 0,
                                     .goal = goal ? c.goal : nullptr,
                                     .goalValue = goal ? value : 0});
        }
}

const bool registered = (registerAll(), true);

} // namespace
