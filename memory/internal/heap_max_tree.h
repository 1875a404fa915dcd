/* SPDX-License-Identifier: MIT */
// A max tree over a row of 32-bit values, sixteen children to a node: "the
// first value after position i above n" is a climb and a descent, "the
// largest value after position i" a climb.  The values are exact; a node
// above them holds the largest value beneath it, or more: a value that
// rises is carried up as far as it passes its ancestors, one changed with
// set() that falls as far as it lowers them, and one that falls through
// lower() leaves them as they were, bounds.  A search that goes down into a
// bound and finds nothing above n beneath it lowers it to its children's
// largest on the way back, so a bound costs something only when a search
// meets it.  Each node's sixteen children
// fill one cache line, so a row of a million values has five levels.  The
// index keeps one over the segments' reaches and one per segment over its
// chunks of free blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace heap {

class MaxTree {
  public:
    static constexpr uint32_t kNone = UINT32_MAX;

    // `count` values, all 0.
    void assign(uint32_t count);
    uint32_t count() const { return count_; }
    uint32_t at(uint32_t i) const { return max_[level_[0] + i]; }
    // The largest value, or a bound above it; 0 for an empty row.
    uint32_t top() const { return levels_ == 0 ? 0 : max_[level_[levels_ - 1]]; }

    void set(uint32_t i, uint32_t value);
    void lower(uint32_t i, uint32_t value);
    // Values written through leaf() are carried up by rebuild().
    uint32_t &leaf(uint32_t i) { return max_[level_[0] + i]; }
    void rebuild();

    // The first position with a value above `want`: from the start, or
    // after position `i`; kNone for none.  `visits` counts the nodes looked
    // at.  The bounds found on the way are lowered.
    uint32_t firstAbove(uint32_t want, uint64_t &visits);
    uint32_t nextAbove(uint32_t i, uint32_t want, uint64_t &visits);
    // The largest value after position `i`, or a bound above it; 0 for
    // none.  Once a search after `i` for values above n has found none, at
    // most n.
    uint32_t largestAfter(uint32_t i, uint64_t &visits) const;

  private:
    uint32_t descend(size_t level, uint32_t node, uint32_t want, uint64_t &visits) const;
    uint32_t search(size_t level, uint32_t i, uint32_t later, uint32_t want, uint64_t &visits);
    // A bit for each of the sixteen nodes from max_[group] on whose value
    // exceeds `want`; the largest value of those after the first `after` + 1
    // (all sixteen by default).
    uint32_t above(uint32_t group, uint32_t want) const;
    uint32_t groupMax(uint32_t group, uint32_t after = UINT32_MAX) const;

    uint32_t count_ = 0;
    // Every level's nodes, the values first and the root last, each level
    // in whole groups of sixteen (node i over the group 16i of the level
    // below), a level's start on a cache line.
    std::vector<uint32_t> max_;
    // Where each level starts in max_: 2^32 values take eight levels.
    uint32_t level_[8] = {};
    uint32_t levels_ = 0;
};

} // namespace heap
