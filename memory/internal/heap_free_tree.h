/* SPDX-License-Identifier: MIT */
// The free blocks of each segment of an indexed heap, in address order: one
// treap per segment, every node also holding the largest size in its
// subtree, so that "the first free block at or after an address with at
// least n bytes" and "the largest free block at or after an address" take a
// descent, not a walk.  The nodes of all of a heap's trees share one pool;
// a tree is named by the index of its root (-1 for an empty tree).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace heap {

class FreeTree {
  public:
    // Each answers the new root.
    int32_t insert(int32_t root, uint32_t block, uint32_t size);
    int32_t erase(int32_t root, uint32_t block);
    // Gives the node of `block` (which must be in the tree) the address
    // `to` and the size `size`.  No other block of the tree may lie between
    // the two addresses: a block that shrinks from the front or grows to the
    // front keeps its place.
    void rekey(int32_t root, uint32_t block, uint32_t to, uint32_t size);
    // Returns every node of the tree to the pool.
    void release(int32_t root);
    // A tree of the (block, size) pairs, in address order.
    int32_t build(const std::vector<std::pair<uint32_t, uint32_t>> &blocks);

    // The first block at an address >= `from` with size >= `want`, or 0.
    // `visits` counts the nodes looked at.
    uint32_t firstFit(int32_t root, uint32_t from, uint32_t want, uint64_t &visits) const;
    // The largest size among the blocks at addresses >= `from`; -1 for none.
    int64_t largestFrom(int32_t root, uint32_t from, uint64_t &visits) const;
    int64_t largest(int32_t root) const { return root < 0 ? -1 : int64_t(nodes_[root].largest); }

  private:
    struct Node {
        uint32_t block, size, largest, priority;
        int32_t left, right;
    };
    int32_t make(uint32_t block, uint32_t size);
    void pull(int32_t n);
    void pullPath(size_t base);
    void pullChanged(size_t base);
    void split(int32_t t, uint32_t block, int32_t &below, int32_t &rest);
    int32_t merge(int32_t a, int32_t b);

    std::vector<Node> nodes_;
    int32_t spare_ = -1;        // the pool's free nodes, linked through `left`
    std::vector<int32_t> path_; // the nodes an update passed, to pull afterwards
    uint32_t seed_ = 0x9E3779B9u;
};

} // namespace heap
