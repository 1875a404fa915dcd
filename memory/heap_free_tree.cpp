// SPDX-License-Identifier: MIT
// FreeTree: a treap keyed by block address with the subtree's largest size
// in every node.  Priorities come from a xorshift sequence, so a heap's
// trees take the same shape on every run.
#include "internal/heap_free_tree.h"

#include <algorithm>

namespace heap {

int32_t FreeTree::make(uint32_t block, uint32_t size) {
    seed_ ^= seed_ << 13;
    seed_ ^= seed_ >> 17;
    seed_ ^= seed_ << 5;
    const Node fresh{block, size, size, seed_, -1, -1};
    if (spare_ >= 0) {
        const int32_t n = spare_;
        spare_ = nodes_[size_t(n)].left;
        nodes_[size_t(n)] = fresh;
        return n;
    }
    nodes_.push_back(fresh);
    return int32_t(nodes_.size() - 1);
}

void FreeTree::pull(int32_t n) {
    Node &x = nodes_[size_t(n)];
    uint32_t m = x.size;
    if (x.left >= 0)
        m = std::max(m, nodes_[size_t(x.left)].largest);
    if (x.right >= 0)
        m = std::max(m, nodes_[size_t(x.right)].largest);
    x.largest = m;
}

// Blocks below `block` go to `below`, the others to `rest`.
void FreeTree::split(int32_t t, uint32_t block, int32_t &below, int32_t &rest) {
    if (t < 0) {
        below = rest = -1;
        return;
    }
    Node &x = nodes_[size_t(t)];
    if (x.block < block) {
        split(x.right, block, x.right, rest);
        below = t;
    } else {
        split(x.left, block, below, x.left);
        rest = t;
    }
    pull(t);
}

// Every block of `a` lies below every block of `b`.
int32_t FreeTree::merge(int32_t a, int32_t b) {
    if (a < 0)
        return b;
    if (b < 0)
        return a;
    if (nodes_[size_t(a)].priority > nodes_[size_t(b)].priority) {
        const int32_t r = merge(nodes_[size_t(a)].right, b);
        nodes_[size_t(a)].right = r;
        pull(a);
        return a;
    }
    const int32_t l = merge(a, nodes_[size_t(b)].left);
    nodes_[size_t(b)].left = l;
    pull(b);
    return b;
}

int32_t FreeTree::insertNode(int32_t t, int32_t n) {
    if (t < 0)
        return n;
    if (nodes_[size_t(n)].priority > nodes_[size_t(t)].priority) {
        int32_t below, rest;
        split(t, nodes_[size_t(n)].block, below, rest);
        nodes_[size_t(n)].left = below;
        nodes_[size_t(n)].right = rest;
        pull(n);
        return n;
    }
    if (nodes_[size_t(n)].block < nodes_[size_t(t)].block) {
        const int32_t l = insertNode(nodes_[size_t(t)].left, n);
        nodes_[size_t(t)].left = l;
    } else {
        const int32_t r = insertNode(nodes_[size_t(t)].right, n);
        nodes_[size_t(t)].right = r;
    }
    pull(t);
    return t;
}

int32_t FreeTree::insert(int32_t root, uint32_t block, uint32_t size) {
    return insertNode(root, make(block, size));
}

int32_t FreeTree::erase(int32_t t, uint32_t block) {
    if (t < 0)
        return -1;
    Node &x = nodes_[size_t(t)];
    if (x.block == block) {
        const int32_t joined = merge(x.left, x.right);
        nodes_[size_t(t)].left = spare_;
        spare_ = t;
        return joined;
    }
    if (block < x.block) {
        const int32_t l = erase(x.left, block);
        nodes_[size_t(t)].left = l;
    } else {
        const int32_t r = erase(x.right, block);
        nodes_[size_t(t)].right = r;
    }
    pull(t);
    return t;
}

void FreeTree::rekey(int32_t root, uint32_t block, uint32_t to, uint32_t size) {
    // The path is kept to bring the largest sizes up to date from below,
    // stopping where nothing changes; a path deeper than any treap of this
    // size is likely to grow takes the recursive way.
    int32_t path[96];
    uint32_t depth = 0;
    int32_t t = root;
    while (t >= 0 && nodes_[size_t(t)].block != block) {
        if (depth == sizeof path / sizeof path[0]) {
            rekeyDeep(root, block, to, size);
            return;
        }
        path[depth++] = t;
        t = block < nodes_[size_t(t)].block ? nodes_[size_t(t)].left : nodes_[size_t(t)].right;
    }
    if (t < 0)
        return;
    nodes_[size_t(t)].block = to;
    nodes_[size_t(t)].size = size;
    uint32_t before = nodes_[size_t(t)].largest;
    pull(t);
    while (depth > 0 && nodes_[size_t(t)].largest != before) {
        t = path[--depth];
        before = nodes_[size_t(t)].largest;
        pull(t);
    }
}

void FreeTree::rekeyDeep(int32_t t, uint32_t block, uint32_t to, uint32_t size) {
    if (t < 0)
        return;
    Node &x = nodes_[size_t(t)];
    if (x.block == block) {
        x.block = to;
        x.size = size;
    } else {
        rekeyDeep(block < x.block ? x.left : x.right, block, to, size);
    }
    pull(t);
}

void FreeTree::release(int32_t t) {
    if (t < 0)
        return;
    release(nodes_[size_t(t)].left);
    release(nodes_[size_t(t)].right);
    nodes_[size_t(t)].left = spare_;
    spare_ = t;
}

uint32_t FreeTree::firstFit(int32_t t, uint32_t from, uint32_t want, uint64_t &visits) const {
    while (t >= 0) {
        ++visits;
        const Node &x = nodes_[size_t(t)];
        if (x.largest < want)
            return 0;
        if (x.block < from) {
            t = x.right;
            continue;
        }
        // Blocks in [from, x.block) are in the left subtree, those behind
        // x in the right one, all of them at or after `from`.
        if (x.left >= 0 && nodes_[size_t(x.left)].largest >= want)
            if (uint32_t found = firstFit(x.left, from, want, visits))
                return found;
        if (x.size >= want)
            return x.block;
        t = x.right;
    }
    return 0;
}

int64_t FreeTree::largestFrom(int32_t t, uint32_t from, uint64_t &visits) const {
    int64_t best = -1;
    while (t >= 0) {
        ++visits;
        const Node &x = nodes_[size_t(t)];
        if (x.block < from) {
            t = x.right;
            continue;
        }
        best = std::max({best, int64_t(x.size), largest(x.right)});
        t = x.left;
    }
    return best;
}

} // namespace heap
