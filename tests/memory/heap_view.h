/* SPDX-License-Identifier: MIT */
// Reading heap headers in tests (and in the heap's fuzz targets and
// benchmarks), field by field at the offsets the public structs give, and
// capturing what a call writes on standard output.
#pragma once

#include <vorncd/heap.h>
#include <vorncd/heap_check.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vorntest {

inline uint32_t addr(const void *p) {
    return uint32_t(reinterpret_cast<uintptr_t>(p));
}
inline unsigned char *ptr(uint32_t a) {
    return reinterpret_cast<unsigned char *>(uintptr_t(a));
}
// A field of a header at `a`, `off` bytes in: every offset a test names is
// offsetof of the public struct (heap.h), never a bare number.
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
inline uint8_t read8(uint32_t a, uint32_t off) {
    return *ptr(a + off);
}
// The same written, for the tests that damage a header on purpose.
inline void write32(uint32_t a, uint32_t off, uint32_t v) {
    std::memcpy(ptr(a + off), &v, 4);
}
inline void write16(uint32_t a, uint32_t off, uint16_t v) {
    std::memcpy(ptr(a + off), &v, 2);
}
inline void write8(uint32_t a, uint32_t off, uint8_t v) {
    *ptr(a + off) = v;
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
    return {read32(a, offsetof(HeapSegment, next)),
            read32(a, offsetof(HeapSegment, processTable)),
            read32(a, offsetof(HeapSegment, firstBlock)),
            read16(a, offsetof(HeapSegment, allocCount)),
            read32(a, offsetof(HeapSegment, size)),
            read16(a, offsetof(HeapSegment, flags)),
            read32(a, offsetof(HeapSegment, rover))};
}

struct BlockView {
    uint32_t at, next, prev, size;
    uint8_t inUse, marker;
};
inline BlockView block(uint32_t header) {
    return {header,
            read32(header, offsetof(HeapBlock, next)),
            read32(header, offsetof(HeapBlock, previous)),
            read32(header, offsetof(HeapBlock, size)),
            read8(header, offsetof(HeapBlock, inUse)),
            read8(header, offsetof(HeapBlock, marker))};
}
// The process id in slot `i` of a shared heap's table.
inline uint32_t tablePid(const void *heap, uint32_t i) {
    return read32(segment(heap).table, 4 * i);
}
// The block whose data `p` is.
inline BlockView blockOf(const void *p) {
    return block(addr(p) - sizeof(HeapBlock));
}

// Every block of one segment, in address order.
inline std::vector<BlockView> blocks(const void *seg) {
    std::vector<BlockView> out;
    for (uint32_t b = segment(seg).first; b != 0; b = block(b).next)
        out.push_back(block(b));
    return out;
}
// Every segment of the chain.
inline std::vector<void *> segments(void *heap) {
    std::vector<void *> out;
    for (uint32_t s = addr(heap); s != 0; s = segment(ptr(s)).next)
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
