/* SPDX-License-Identifier: MIT */
// The heap's header fields, read and written as fixed-width values at their
// offsets (fields stand at unaligned offsets, so never through a cast to the
// packed structs), the typed views that name each field once, and the
// conversions between addresses and pointers.
#pragma once

#include <vorncd/heap.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace heap {

// The fields' offsets, taken from the public structs that document the
// layout, for the views below and nothing else.
constexpr uint32_t kSegNext = offsetof(HeapSegment, next),
                   kSegTable = offsetof(HeapSegment, processTable),
                   kSegFirst = offsetof(HeapSegment, firstBlock),
                   kSegCount = offsetof(HeapSegment, allocCount),
                   kSegSize = offsetof(HeapSegment, size), kSegFlags = offsetof(HeapSegment, flags),
                   kSegRover = offsetof(HeapSegment, rover);
constexpr uint32_t kBlkNext = offsetof(HeapBlock, next), kBlkPrev = offsetof(HeapBlock, previous),
                   kBlkSize = offsetof(HeapBlock, size), kBlkInUse = offsetof(HeapBlock, inUse),
                   kBlkMarker = offsetof(HeapBlock, marker);

constexpr uint32_t kSegmentHeader = sizeof(HeapSegment);
constexpr uint32_t kBlockHeader = sizeof(HeapBlock);
constexpr uint32_t kFirstOverhead = kSegmentHeader + kBlockHeader;         // 40
constexpr uint32_t kGrowthRoom = 4095 + kSegmentHeader + 2 * kBlockHeader; // 4151
constexpr uint32_t kTableBytes = HEAP_PROCESS_SLOTS * 4;
constexpr uint32_t kAccess = 7; // read, write, execute
constexpr uint16_t kCountLimit = 0xFFFF;

static_assert(sizeof(HeapSegment) == 24 && sizeof(HeapBlock) == 16, "the header layouts are fixed");
static_assert(kSegSize == 14 && kSegRover == 20 && kBlkMarker == 13, "the structs are packed");

inline unsigned char *at(uint32_t address) {
    return reinterpret_cast<unsigned char *>(static_cast<uintptr_t>(address));
}
inline uint32_t addressOf(const void *p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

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
inline uint8_t get8(uint32_t address, uint32_t offset) {
    return *at(address + offset);
}
inline void put32(uint32_t address, uint32_t offset, uint32_t v) {
    std::memcpy(at(address + offset), &v, 4);
}
inline void put16(uint32_t address, uint32_t offset, uint16_t v) {
    std::memcpy(at(address + offset), &v, 2);
}
inline void put8(uint32_t address, uint32_t offset, uint8_t v) {
    *at(address + offset) = v;
}

// Typed views of the two headers (heap.h has their layout): each field is
// named once here, and callers never write an offset.  A view is the
// header's address and nothing more, made where it is needed and passed by
// value; reading or writing a field is one fixed-width access at its offset.
struct SegmentView {
    uint32_t address;

    uint32_t next() const { return get32(address, kSegNext); }
    uint32_t table() const { return get32(address, kSegTable); }
    uint32_t firstBlock() const { return get32(address, kSegFirst); }
    uint16_t count() const { return get16(address, kSegCount); }
    uint32_t size() const { return get32(address, kSegSize); }
    uint16_t flags() const { return get16(address, kSegFlags); }
    uint32_t rover() const { return get32(address, kSegRover); }
    // One past the segment's last byte; 64 bits wide, since a segment may
    // end exactly at 4 GiB.
    uint64_t end() const { return uint64_t(address) + size(); }

    void setNext(uint32_t v) const { put32(address, kSegNext, v); }
    void setTable(uint32_t v) const { put32(address, kSegTable, v); }
    void setFirstBlock(uint32_t v) const { put32(address, kSegFirst, v); }
    void setCount(uint16_t v) const { put16(address, kSegCount, v); }
    void setSize(uint32_t v) const { put32(address, kSegSize, v); }
    void setFlags(uint16_t v) const { put16(address, kSegFlags, v); }
    void setRover(uint32_t v) const { put32(address, kSegRover, v); }
};

struct BlockView {
    uint32_t address;

    uint32_t next() const { return get32(address, kBlkNext); }
    uint32_t previous() const { return get32(address, kBlkPrev); }
    uint32_t size() const { return get32(address, kBlkSize); }
    uint8_t inUse() const { return get8(address, kBlkInUse); }
    uint8_t marker() const { return get8(address, kBlkMarker); }
    // The data behind the header (the caller's pointer), and one past it.
    uint32_t data() const { return address + kBlockHeader; }
    uint64_t behind() const { return uint64_t(address) + kBlockHeader + size(); }

    void setNext(uint32_t v) const { put32(address, kBlkNext, v); }
    void setPrevious(uint32_t v) const { put32(address, kBlkPrev, v); }
    void setSize(uint32_t v) const { put32(address, kBlkSize, v); }
    void setInUse(uint8_t v) const { put8(address, kBlkInUse, v); }
    void setMarker(uint8_t v) const { put8(address, kBlkMarker, v); }
};

inline SegmentView segAt(uint32_t address) {
    return {address};
}
inline BlockView blockAt(uint32_t address) {
    return {address};
}

// A free block's header written whole, its marker in place.
inline void writeFreeBlock(BlockView b, uint32_t next, uint32_t previous, uint32_t size) {
    b.setNext(next);
    b.setPrevious(previous);
    b.setSize(size);
    b.setInUse(0);
    b.setMarker(HEAP_MARKER);
}

// The process table of a shared heap: HEAP_PROCESS_SLOTS process ids, 0 for
// an empty slot.
struct ProcessTableView {
    uint32_t address;

    uint32_t pid(uint32_t slot) const { return get32(address, 4 * slot); }
    void setPid(uint32_t slot, uint32_t pid) const { put32(address, 4 * slot, pid); }
};

} // namespace heap
