// SPDX-License-Identifier: MIT
// The index of a private heap (see internal/heap_index.h) and the side
// table that keeps one per heap handle, with the test switches that force
// a heap to the walk and count what the searches visit.
#include "internal/heap_index.h"

#include "internal/heap_fields.h"
#include <vorncd/heap_check.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace heap {

namespace {

std::atomic<uint64_t> visited{0};

} // namespace

void countVisits(uint64_t n) {
    visited.fetch_add(n, std::memory_order_relaxed);
}

Index::~Index() = default;

void Index::note(uint64_t n) {
    visits_.store(visits_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

std::vector<uint32_t> Index::segments() const {
    std::vector<uint32_t> out;
    for (const Slot &s : slots_)
        if (s.seg)
            out.push_back(s.seg);
    return out;
}

uint32_t Index::find(uint32_t size, uint32_t &seg) {
    uint64_t visits = 0;
    uint32_t slot = 0, block = 0;
    while (block == 0) {
        // Reaches are kept + 1: a slot holds the request when its value
        // exceeds the size.
        slot = reach_.firstAbove(size, visits);
        if (slot == MaxTree::kNone) {
            note(visits);
            return 0;
        }
        Slot &s = slots_[slot];
        // Every slot to the left holds less than the request; this one holds
        // it unless its reach is a bound.  Its failed search lowers the
        // bounds of its tree it met, and the reach read again from them is
        // below the request.
        if (segAt(s.seg).count() != kCountLimit)
            block = s.free.firstFit(segAt(s.seg).rover(), size, visits);
        if (block == 0)
            refresh(slot, visits);
    }
    note(visits);
    const Slot &s = slots_[slot];
    segAt(s.seg).setRover(block);
    recent_ = slot;
    seg = s.seg;
    return block;
}

uint32_t Index::last() const {
    for (size_t i = slots_.size(); i-- > 0;)
        if (slots_[i].seg)
            return slots_[i].seg;
    return 0;
}

uint32_t Index::segmentOf(uint32_t address) {
    // The segment with the greatest start below `address`: segments are
    // disjoint objects, so no other one can hold the address or end at it.
    uint64_t visits = 0;
    size_t lo = 0, hi = starts_.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        ++visits;
        if (starts_[mid] < address)
            lo = mid + 1;
        else
            hi = mid;
    }
    note(visits + 1);
    if (lo == 0)
        return 0;
    const uint32_t seg = starts_[lo - 1];
    const uint64_t end = segAt(seg).end();
    if ((address >= segAt(seg).firstBlock() && address < end) ||
        (address == end && address >= seg + kFirstOverhead)) {
        recent_ = startSlots_[lo - 1];
        return seg;
    }
    return 0;
}

size_t Index::startOf(uint32_t seg) const {
    return size_t(std::lower_bound(starts_.begin(), starts_.end(), seg) - starts_.begin());
}

int32_t Index::slotOf(uint32_t seg) {
    const size_t at = startOf(seg);
    if (at == starts_.size() || starts_[at] != seg)
        return -1;
    return int32_t(startSlots_[at]);
}

uint32_t Index::before(uint32_t seg) {
    const int32_t slot = slotOf(seg);
    if (slot < 0)
        return 0;
    for (int32_t i = slot; i-- > 0;)
        if (slots_[size_t(i)].seg)
            return slots_[size_t(i)].seg;
    return 0;
}

void Index::setReach(uint32_t slot, int64_t reach) {
    reach_.set(slot, uint32_t(reach + 1));
}

// The segment's reach, read again from its rover and count.
void Index::refresh(uint32_t slot, uint64_t &visits) {
    const Slot &s = slots_[slot];
    int64_t reach = -1;
    if (segAt(s.seg).count() != kCountLimit)
        reach = s.free.largestFrom(segAt(s.seg).rover(), visits);
    if (slot == bound_)
        bound_ = kNoSlot;
    setReach(slot, reach);
}

void Index::append(uint32_t seg) {
    if (slots_.size() == reach_.count()) {
        MaxTree reach;
        reach.assign(reach_.count() ? 2 * reach_.count() : 1);
        for (uint32_t i = 0; i < reach_.count(); ++i)
            reach.leaf(i) = reach_.at(i);
        reach.rebuild();
        reach_ = std::move(reach);
    }
    const uint32_t slot = uint32_t(slots_.size());
    slots_.push_back({seg, FreeTree()});
    uint64_t visits = 0;
    slots_.back().free.build(seg, visits);
    const size_t at = startOf(seg);
    starts_.insert(starts_.begin() + ptrdiff_t(at), seg);
    startSlots_.insert(startSlots_.begin() + ptrdiff_t(at), slot);
    refresh(slot, visits);
}

uint32_t Index::slotFound(uint32_t seg) {
    return recent_ < slots_.size() && slots_[recent_].seg == seg ? recent_ : uint32_t(slotOf(seg));
}

// A search moved the segment's rover on and a block of it was taken or kept:
// its reach can only have fallen, and stays as a bound until a search finds
// nothing there, a free comes, or another segment's reach becomes the
// bound.
void Index::bind(uint32_t slot) {
    if (bound_ != kNoSlot && bound_ != slot) {
        uint64_t visits = 0;
        refresh(bound_, visits);
    }
    bound_ = slot;
}

void Index::kept(uint32_t seg) {
    bind(slotFound(seg));
}

void Index::carved(uint32_t seg, uint32_t block, uint32_t rest) {
    const uint32_t slot = slotFound(seg);
    FreeTree &free = slots_[slot].free;
    // A segment filled from its rover takes block after block in the chunk
    // the search starts in or the next: the tree above the chunks it
    // empties is left as bounds, lowered when a search meets them.  Any
    // other search (from the segment's start after a free, or one that went
    // far) keeps the tree exact for the searches like it.
    const bool exact = !free.fitNearStart();
    if (rest)
        free.replace(block, rest, blockAt(rest).size(), exact);
    else
        free.remove(block, exact);
    bind(slot);
}

void Index::freed(uint32_t seg, uint32_t merged, uint32_t absorbed) {
    const uint32_t slot = slotFound(seg);
    FreeTree &free = slots_[slot].free;
    // The free block that comes first holds the others now: the
    // predecessor, or the block itself.
    if (absorbed)
        free.remove(absorbed, true);
    free.add(merged, blockAt(merged).size());
    uint64_t visits = 0;
    refresh(slot, visits);
}

void Index::removed(uint32_t seg) {
    const int32_t slot = slotOf(seg);
    if (slot < 0)
        return;
    slots_[size_t(slot)] = {0, FreeTree()};
    setReach(uint32_t(slot), -1);
    if (bound_ == uint32_t(slot))
        bound_ = kNoSlot;
    const size_t at = startOf(seg);
    starts_.erase(starts_.begin() + ptrdiff_t(at));
    startSlots_.erase(startSlots_.begin() + ptrdiff_t(at));
    if (++dead_ > 64 && 2 * dead_ > slots_.size())
        compact();
}

// Closes the gaps removed segments left, keeping the chain order.
void Index::compact() {
    std::vector<Slot> slots;
    for (Slot &s : slots_)
        if (s.seg)
            slots.push_back(std::move(s));
    slots_.swap(slots);
    reach_.assign(uint32_t(std::max<size_t>(slots_.size(), 1)));
    std::vector<std::pair<uint32_t, uint32_t>> starts;
    for (uint32_t i = 0; i < slots_.size(); ++i)
        starts.emplace_back(slots_[i].seg, i);
    std::sort(starts.begin(), starts.end());
    starts_.clear();
    startSlots_.clear();
    for (const auto &[seg, slot] : starts) {
        starts_.push_back(seg);
        startSlots_.push_back(slot);
    }
    dead_ = 0;
    recent_ = 0;
    bound_ = kNoSlot;
    uint64_t visits = 0;
    for (uint32_t i = 0; i < slots_.size(); ++i)
        refresh(i, visits);
}

namespace {

// The side table.  Entries change when a heap is first used, grows, loses
// a segment or is destroyed; every operation on an indexed heap looks its
// handle up here.
struct Table {
    std::mutex lock;
    std::unordered_map<uint32_t, Index *> byHandle;
    std::map<uint32_t, Index *> bySegment;
    std::unordered_set<uint32_t> walked; // handles forced to the walk
};

Table &table() {
    static Table *t = new Table; // kept to the end: heaps may be destroyed from exit handlers
    return *t;
}

// Each thread remembers the index it last looked up.  The generation moves
// (under the table's lock) whenever an index is dropped, so a remembered
// index is used only while it is certainly alive; a caller that uses a heap
// sees its own lookups.
std::atomic<uint64_t> generation{1};
struct Recent {
    uint32_t heap;
    uint64_t generation;
    Index *index;
};
thread_local Recent recent{0, 0, nullptr};

void drop(Table &t, Index *index) {
    for (uint32_t seg : index->segments())
        t.bySegment.erase(seg);
    t.byHandle.erase(index->head());
    generation.fetch_add(1, std::memory_order_release);
    countVisits(index->visits());
    delete index;
}

// Drops whatever index holds `seg`.
void dropHolder(Table &t, uint32_t seg) {
    auto it = t.bySegment.find(seg);
    if (it != t.bySegment.end())
        drop(t, it->second);
}

} // namespace

Index *indexFor(uint32_t heap) {
    if (recent.heap == heap && recent.generation == generation.load(std::memory_order_acquire))
        return recent.index;
    Table &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.byHandle.find(heap);
    Index *index = it != t.byHandle.end() ? it->second : nullptr;
    if (!index) {
        if ((segAt(heap).flags() & HEAP_SHARED) || t.walked.count(heap))
            return nullptr;
        index = new Index(heap);
        for (uint32_t seg = heap; seg != 0; seg = segAt(seg).next()) {
            dropHolder(t, seg);
            index->append(seg);
            t.bySegment[seg] = index;
        }
        t.byHandle[heap] = index;
    }
    recent = {heap, generation.load(std::memory_order_relaxed), index};
    return index;
}

void segmentLinked(uint32_t last, uint32_t seg) {
    Table &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    dropHolder(t, seg);
    auto it = t.bySegment.find(last);
    if (it == t.bySegment.end())
        return;
    it->second->append(seg);
    t.bySegment[seg] = it->second;
}

void segmentReleased(uint32_t seg) {
    Table &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    dropHolder(t, seg);
    t.walked.erase(seg);
}

void segmentChanged(uint32_t address) {
    Table &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.bySegment.upper_bound(address);
    if (it == t.bySegment.begin())
        return;
    --it;
    if (address <= segAt(it->first).end())
        drop(t, it->second);
}

void segmentRemoved(Index &index, uint32_t seg) {
    Table &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    t.bySegment.erase(seg);
    t.walked.erase(seg);
    index.removed(seg);
}

} // namespace heap

using namespace heap;

extern "C" {

void HeapTestWalk(void *heapPointer) {
    const uint32_t heap = addressOf(heapPointer);
    if (heap == 0)
        return;
    Table &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    t.walked.insert(heap);
    for (uint32_t seg = heap; seg != 0; seg = segAt(seg).next())
        dropHolder(t, seg);
}

uint64_t HeapTestVisits(void) {
    Table &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    uint64_t sum = visited.load(std::memory_order_relaxed);
    for (const auto &[handle, index] : t.byHandle)
        sum += index->visits();
    return sum;
}

uint32_t HeapTestIndexes(void) {
    Table &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    return uint32_t(t.byHandle.size());
}

} // extern "C"
