/* SPDX-License-Identifier: MIT */
// The heap's header fields, read and written as fixed-width values at their
// offsets (fields stand at unaligned offsets, so never through a cast to the
// packed structs), and the conversions between addresses and pointers.
#pragma once

#include <vorncd/heap.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace heap {

// HeapSegment
constexpr uint32_t kSegNext = 0, kSegTable = 4, kSegFirst = 8, kSegCount = 12, kSegSize = 14,
                   kSegFlags = 18, kSegRover = 20;
// HeapBlock
constexpr uint32_t kBlkNext = 0, kBlkPrev = 4, kBlkSize = 8, kBlkInUse = 12, kBlkMarker = 13;

constexpr uint32_t kSegmentHeader = 24;
constexpr uint32_t kBlockHeader = 16;
constexpr uint32_t kFirstOverhead = kSegmentHeader + kBlockHeader; // 40
constexpr uint32_t kGrowthRoom = 4095 + kSegmentHeader + 2 * kBlockHeader; // 4151
constexpr uint32_t kTableBytes = HEAP_PROCESS_SLOTS * 4;
constexpr uint32_t kAccess = 7; // read, write, execute
constexpr uint16_t kCountLimit = 0xFFFF;

static_assert(sizeof(HeapSegment) == 24 && sizeof(HeapBlock) == 16, "the header layouts are fixed");
static_assert(offsetof(HeapSegment, size) == kSegSize && offsetof(HeapSegment, rover) == kSegRover &&
                  offsetof(HeapBlock, marker) == kBlkMarker,
              "the structs document the offsets the code uses");

inline unsigned char *at(uint32_t address) {
    return reinterpret_cast<unsigned char *>(static_cast<uintptr_t>(address));
}
inline uint32_t addressOf(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

inline uint32_t get32(uint32_t address, uint32_t offset) {
    uint32_t v;
    std::memcpy(&v, at(address + offset), 4);
    return v;
}
inline uint16_t get16(uint32_t address, uint32_t offset) {
    uint16_t v;
    std::memcpy(&v, at(address + offset), 2);
    return v;
}
inline uint8_t get8(uint32_t address, uint32_t offset) { return *at(address + offset); }
inline void put32(uint32_t address, uint32_t offset, uint32_t v) { std::memcpy(at(address + offset), &v, 4); }
inline void put16(uint32_t address, uint32_t offset, uint16_t v) { std::memcpy(at(address + offset), &v, 2); }
inline void put8(uint32_t address, uint32_t offset, uint8_t v) { *at(address + offset) = v; }

// One past the segment's last byte; 64 bits wide, since a segment may end
// exactly at 4 GiB.
inline uint64_t segEnd(uint32_t seg) { return uint64_t(seg) + get32(seg, kSegSize); }

} // namespace heap
