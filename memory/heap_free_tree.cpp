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

inline void FreeTree::pull(int32_t n) {
    Node &x = nodes_[size_t(n)];
    uint32_t m = x.size;
    if (x.left >= 0)
        m = std::max(m, nodes_[size_t(x.left)].largest);
    if (x.right >= 0)
        m = std::max(m, nodes_[size_t(x.right)].largest);
    x.largest = m;
}

// Blocks below `block` go to `below`, the others to `rest`: the subtree's
// two spines are unzipped top-down, then the nodes met are brought up to
// date from the deepest.
void FreeTree::split(int32_t t, uint32_t block, int32_t &below, int32_t &rest) {
    const size_t base = path_.size();
    int32_t *low = &below, *high = &rest;
    while (t >= 0) {
        path_.push_back(t);
        Node &x = nodes_[size_t(t)];
        if (x.block < block) {
            *low = t;
            low = &x.right;
            t = x.right;
        } else {
            *high = t;
            high = &x.left;
            t = x.left;
        }
    }
    *low = *high = -1;
    pullPath(base);
}

// Every block of `a` lies below every block of `b`: a's right spine and b's
// left spine are zipped by priority.
int32_t FreeTree::merge(int32_t a, int32_t b) {
    const size_t base = path_.size();
    int32_t joined = -1;
    int32_t *link = &joined;
    while (a >= 0 && b >= 0) {
        if (nodes_[size_t(a)].priority > nodes_[size_t(b)].priority) {
            path_.push_back(a);
            *link = a;
            link = &nodes_[size_t(a)].right;
            a = *link;
        } else {
            path_.push_back(b);
            *link = b;
            link = &nodes_[size_t(b)].left;
            b = *link;
        }
    }
    *link = a >= 0 ? a : b;
    pullPath(base);
    return joined;
}

// Pulls the nodes pushed since `base`, the last first, and drops them.
void FreeTree::pullPath(size_t base) {
    while (path_.size() > base) {
        pull(path_.back());
        path_.pop_back();
    }
}

int32_t FreeTree::insert(int32_t root, uint32_t block, uint32_t size) {
    const int32_t n = make(block, size);
    const uint32_t priority = nodes_[size_t(n)].priority;
    const size_t base = path_.size();
    int32_t *link = &root;
    while (*link >= 0 && nodes_[size_t(*link)].priority >= priority) {
        path_.push_back(*link);
        Node &x = nodes_[size_t(*link)];
        link = block < x.block ? &x.left : &x.right;
    }
    Node &fresh = nodes_[size_t(n)];
    split(*link, block, fresh.left, fresh.right);
    pull(n);
    *link = n;
    // Above the new node only the block itself is new: the largest sizes
    // grow to it, up to the first that is already as large.
    while (path_.size() > base) {
        Node &x = nodes_[size_t(path_.back())];
        if (x.largest >= size)
            break;
        x.largest = size;
        path_.pop_back();
    }
    path_.resize(base);
    return root;
}

// Pulls the nodes pushed since `base`, the last first, up to the first
// whose largest size stays as it was (those above it keep theirs too), and
// drops them.
void FreeTree::pullChanged(size_t base) {
    while (path_.size() > base) {
        const int32_t t = path_.back();
        path_.pop_back();
        const uint32_t before = nodes_[size_t(t)].largest;
        pull(t);
        if (nodes_[size_t(t)].largest == before)
            break;
    }
    path_.resize(base);
}

int32_t FreeTree::erase(int32_t root, uint32_t block) {
    const size_t base = path_.size();
    int32_t *link = &root;
    while (*link >= 0 && nodes_[size_t(*link)].block != block) {
        path_.push_back(*link);
        Node &x = nodes_[size_t(*link)];
        link = block < x.block ? &x.left : &x.right;
    }
    if (*link >= 0) {
        const int32_t t = *link;
        *link = merge(nodes_[size_t(t)].left, nodes_[size_t(t)].right);
        nodes_[size_t(t)].left = spare_;
        spare_ = t;
    }
    pullChanged(base);
    return root;
}

void FreeTree::rekey(int32_t root, uint32_t block, uint32_t to, uint32_t size) {
    const size_t base = path_.size();
    int32_t t = root;
    while (t >= 0 && nodes_[size_t(t)].block != block) {
        path_.push_back(t);
        t = block < nodes_[size_t(t)].block ? nodes_[size_t(t)].left : nodes_[size_t(t)].right;
    }
    if (t >= 0) {
        // The order stays: only the sizes above can change, up to the
        // first node whose largest size stays as it was.
        nodes_[size_t(t)].block = to;
        nodes_[size_t(t)].size = size;
        const uint32_t before = nodes_[size_t(t)].largest;
        pull(t);
        if (nodes_[size_t(t)].largest == before)
            path_.resize(base);
    }
    pullChanged(base);
}

// The blocks come in address order: each new node takes over, as its left
// subtree, the nodes of the right spine of lower priority, whose subtrees
// are complete once they leave the spine.
int32_t FreeTree::build(const std::vector<std::pair<uint32_t, uint32_t>> &blocks) {
    const size_t base = path_.size();
    for (const auto &[block, size] : blocks) {
        const int32_t n = make(block, size);
        int32_t below = -1;
        while (path_.size() > base &&
               nodes_[size_t(path_.back())].priority < nodes_[size_t(n)].priority) {
            below = path_.back();
            path_.pop_back();
            pull(below);
        }
        nodes_[size_t(n)].left = below;
        if (path_.size() > base)
            nodes_[size_t(path_.back())].right = n;
        path_.push_back(n);
    }
    const int32_t root = path_.size() > base ? path_[base] : -1;
    pullPath(base);
    return root;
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
