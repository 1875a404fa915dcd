/* SPDX-License-Identifier: MIT */
// Reading heap headers in tests, field by field at their offsets, and
// capturing what a call writes on standard output.
#pragma once

#include <vorncd/heap.h>
#include <vorncd/heap_check.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vorntest {

inline uint32_t addr(const void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }
inline unsigned char *ptr(uint32_t a) { return reinterpret_cast<unsigned char *>(uintptr_t(a)); }
inline uint32_t read32(uint32_t a, uint32_t off) {
    uint32_t v;
    std::memcpy(&v, ptr(a + off), 4);
    return v;
}
inline uint16_t read16(uint32_t a, uint32_t off) {
    uint16_t v;
    std::memcpy(&v, ptr(a + off), 2);
    return v;
}

struct SegmentView {
    uint32_t next, table, first;
    uint16_t count;
    uint32_t size;
    uint16_t flags;
    uint32_t rover;
};
inline SegmentView segment(const void *seg) {
    const uint32_t a = addr(seg);
    return {read32(a, 0), read32(a, 4), read32(a, 8), read16(a, 12), read32(a, 14), read16(a, 18), read32(a, 20)};
}

struct BlockView {
    uint32_t at, next, prev, size;
    uint8_t inUse, marker;
};
inline BlockView block(uint32_t header) {
    return {header, read32(header, 0), read32(header, 4), read32(header, 8), *ptr(header + 12), *ptr(header + 13)};
}
// The block whose data `p` is.
inline BlockView blockOf(const void *p) { return block(addr(p) - 16); }

// Every block of one segment, in address order.
inline std::vector<BlockView> blocks(const void *seg) {
    std::vector<BlockView> out;
    for (uint32_t b = segment(seg).first; b != 0; b = read32(b, 0))
        out.push_back(block(b));
    return out;
}
// Every segment of the chain.
inline std::vector<void *> segments(void *heap) {
    std::vector<void *> out;
    for (uint32_t s = addr(heap); s != 0; s = read32(s, 0))
        out.push_back(ptr(s));
    return out;
}
// A copy of every byte of every segment, to prove that nothing changed.
inline std::vector<std::string> snapshot(void *heap) {
    std::vector<std::string> out;
    for (void *s : segments(heap))
        out.emplace_back(static_cast<const char *>(s), segment(s).size);
    return out;
}

inline std::string checkHeap(void *heap) {
    char why[256] = "";
    int32_t rc = HeapCheck(heap, why, sizeof why);
    return rc == 0 ? std::string() : "invariant " + std::to_string(rc) + ": " + why;
}

// Runs `call` with standard output going into a pipe; answers what it wrote.
std::string captureStdout(void (*call)(void *), void *arg);

// The lines of a report, each with its "\r\n".
inline std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        end = end == std::string::npos ? text.size() : end + 2;
        out.push_back(text.substr(start, end - start));
        start = end;
    }
    return out;
}

} // namespace vorntest
