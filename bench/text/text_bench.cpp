// SPDX-License-Identifier: MIT
// The text family against glibc on texts of 64 bytes and 1 MiB, in bytes per
// second.  Single-byte cases run under the all-zero DefaultCpContext (or an
// all-zero context); the double-byte walk runs under code page 932.
//
// StrCopyN/TxtCopyN: the count is 16-bit, so the 1 MiB text is copied in
// chunks of 65535 bytes (the last one with room for the NUL), and memcpy
// copies the same chunks.
#include <vorncd/str.h>
#include <vorncd/txt.h>

#include <benchmark/benchmark.h>

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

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

// A text in a 64-byte-aligned buffer of its own, so that vorn and peer see
// the same alignment (std::string's heap blocks differ run to run).
struct Aligned {
    char *p;
    size_t n;
    explicit Aligned(const std::string &s) : p(static_cast<char *>(std::aligned_alloc(64, (s.size() + 64) & ~size_t(63)))), n(s.size()) {
        std::memcpy(p, s.c_str(), s.size() + 1);
    }
    ~Aligned() { std::free(p); }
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

// StrCopy moves a string that lies above its destination in chunks, and
// measures one that lies below its destination first (a destination inside
// the string is moved whole), so both placements are measured: Below = the
// destination at the lower address.
template <bool Below> struct Placement {
    char *region, *src, *dest;
    explicit Placement(const std::string &text) {
        const size_t span = (text.size() + 64) & ~size_t(63);
        region = static_cast<char *>(std::aligned_alloc(64, 2 * span));
        src = Below ? region + span : region;
        dest = Below ? region : region + span;
        std::memcpy(src, text.c_str(), text.size() + 1);
    }
    ~Placement() { std::free(region); }
};
template <bool Below> void copyVorn(benchmark::State &st) {
    Placement<Below> p(letters(size_t(st.range(0))));
    for (auto _ : st) {
        keep(StrCopy(p.dest, p.src));
        benchmark::ClobberMemory();
    }
    bytes(st, size_t(st.range(0)));
}
template <bool Below> void copyPeer(benchmark::State &st) {
    Placement<Below> p(letters(size_t(st.range(0))));
    for (auto _ : st) {
        keep(std::strcpy(p.dest, p.src));
        benchmark::ClobberMemory();
    }
    bytes(st, size_t(st.range(0)));
}

template <int Kind> void copyNVorn(benchmark::State &st) {
    const Aligned s(letters(size_t(st.range(0))));
    std::vector<char> d(s.size() + 1);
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
    std::vector<char> d(s.size() + 1);
    for (auto _ : st) {
        for (size_t off = 0; off < s.size(); off += 65535) {
            const size_t left = s.size() - off;
            keep(std::memcpy(d.data() + off, s.c_str() + off, left < 65535 ? left + 1 : 65535));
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
    const Aligned a(text), b(text);
    for (auto _ : st)
        keep(StrCompare(a.c_str(), b.c_str()));
    bytes(st, a.size());
}
void comparePeer(benchmark::State &st) {
    const std::string text = letters(size_t(st.range(0)));
    const Aligned a(text), b(text);
    for (auto _ : st)
        keep(std::strcmp(a.c_str(), b.c_str()));
    bytes(st, a.size());
}

// The same texts but for their last byte.
void compareLastVorn(benchmark::State &st) {
    std::string text = letters(size_t(st.range(0))), other = text;
    other.back() = '#';
    const Aligned a(text), b(other);
    for (auto _ : st)
        keep(StrCompare(a.c_str(), b.c_str()));
    bytes(st, a.size());
}
void compareLastPeer(benchmark::State &st) {
    std::string text = letters(size_t(st.range(0))), other = text;
    other.back() = '#';
    const Aligned a(text), b(other);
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

// Equal texts, and texts that differ in the case of every eighth letter.
template <bool Mixed> std::string other(const std::string &a) {
    std::string b = a;
    if (Mixed)
        for (size_t i = 0; i < b.size(); i += 8)
            if (b[i] >= 'a' && b[i] <= 'z')
                b[i] = char(b[i] - 32);
    return b;
}
template <bool Mixed> void compareNoCaseVorn(benchmark::State &st) {
    const std::string text = letters(size_t(st.range(0)));
    const Aligned a(text), b(other<Mixed>(text));
    const CpContext zero{};
    for (auto _ : st)
        keep(TxtCompareNoCase(&zero, a.c_str(), b.c_str()));
    bytes(st, a.size());
}
template <bool Mixed> void compareNoCasePeer(benchmark::State &st) {
    const std::string text = letters(size_t(st.range(0)));
    const Aligned a(text), b(other<Mixed>(text));
    for (auto _ : st)
        keep(strcasecmp(a.c_str(), b.c_str()));
    bytes(st, a.size());
}

// The double-byte walk: '\' occurs only as a trail, so nothing is found.
void findChar932Vorn(benchmark::State &st) {
    const Aligned s(shiftJis(size_t(st.range(0))));
    CpContext c;
    TxtInitContext(&c, 932, 0);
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

#define PAIR(name, vorn, peer)                                                                                   \
    BENCHMARK(vorn)->Name(name "/vorn")->Arg(64)->Arg(1 << 20);                                                  \
    BENCHMARK(peer)->Name(name "/peer")->Arg(64)->Arg(1 << 20)

PAIR("StrLength_vs_strlen", lengthVorn, lengthPeer);
PAIR("StrCopy_destBelow_vs_strcpy", copyVorn<true>, copyPeer<true>);
PAIR("StrCopy_destAbove_vs_strcpy", copyVorn<false>, copyPeer<false>);
PAIR("StrCopyN_vs_memcpy", copyNVorn<0>, copyNPeer);
PAIR("TxtCopyN_vs_memcpy", copyNVorn<1>, copyNPeer);
PAIR("StrFindChar_absent_vs_strchr", findCharVorn, findCharPeer);
PAIR("StrFindLastChar_vs_strrchr", findLastVorn, findLastPeer);
PAIR("TxtFindStr_absent_vs_strstr", findStrVorn, findStrPeer);
PAIR("StrCompare_equal_vs_strcmp", compareVorn, comparePeer);
PAIR("StrCompare_lastByteDiffers_vs_strcmp", compareLastVorn, compareLastPeer);
PAIR("StrFindNoCase_absent_vs_strcasestr", findNoCaseVorn, findNoCasePeer);
PAIR("TxtCompareNoCase_equal_vs_strcasecmp", compareNoCaseVorn<false>, compareNoCasePeer<false>);
PAIR("TxtCompareNoCase_caseDiffers_vs_strcasecmp", compareNoCaseVorn<true>, compareNoCasePeer<true>);
PAIR("TxtFindChar932_trails_vs_strchr", findChar932Vorn, findChar932Peer);

} // namespace
