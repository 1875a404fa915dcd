// SPDX-License-Identifier: MIT
// storeCheck: the invariants that store.h states between calls, asserted in
// debug builds after every store call the API layer makes, so that a change
// that breaks one fails in the tests where it was made.  It reads only the
// store's own memory: no system call (the fault walks count them, and the
// locks it could ask about are other processes' too) and no byte of a
// mapping (a page that a cut took away would fault here instead of in the
// call that is to meet it).  A release build compiles none of it (store.h).
#ifndef NDEBUG

#include "store.h"

#include <cstdio>
#include <cstdlib>

namespace host::profile {

namespace {

void need(const Store &st, bool holds, const char *rule) {
    if (holds)
        return;
    std::fprintf(stderr, "vornhost: profile store invariant broken (%s): %s\n", st.path.c_str(),
                 rule);
    std::abort();
}

bool indexEmpty(const Index &ix) {
    for (const auto &a : ix.apps)
        if (a)
            return false;
    return ix.liveValues == 0 && ix.liveBytes == 0 && ix.byApp.empty();
}

// Whether the record of `e`, read in place, starts within [from, to) with its
// fixed fields and names (its size field, which tells the rest, is in the
// mapping, which the checks never read).
bool within(const KeyEntry &e, const unsigned char *from, const unsigned char *to) {
    const auto *begin = e.record();
    return begin >= from && begin + kRecordFixed + e.appLength + e.nameLength <= to;
}

// An entry read in place refers to a record below the end of the last good
// one of the store's file, or to one of a file it replaced whose view it
// keeps: pages past the end of the file are never touched.
bool inAView(const Store &st, const KeyEntry &e) {
    if (e.arena)
        return true; // a copy in the arena
    if (st.view && within(e, st.view + st.headerSize, st.view + st.validEnd))
        return true;
    for (const Store::RetiredView &v : st.retiredViews)
        if (within(e, v.begin, v.begin + v.length))
            return true;
    return false;
}

// The index's own accounts: every application's list and totals, and each
// live entry where its application's list says it stands.
void checkIndex(const Store &st) {
    const Index &ix = st.index;
    uint64_t values = 0, bytes = 0;
    bool inPlace = false;
    for (uint32_t i = 0; i < ix.apps.size(); ++i) {
        const AppEntry *a = ix.apps[i].get();
        if (!a)
            continue;
        const auto found = ix.byApp.find(a->name);
        need(st, found != ix.byApp.end() && found->second == i, "an application is found by name");
        need(st, a->live != 0, "an application lives only while it holds a key");
        uint32_t live = 0, holes = 0, last = kNoEntry;
        uint64_t appBytes = 0;
        for (uint32_t n = a->first; n != kNoEntry; n = ix.entries[n].next) {
            need(st, n < ix.entries.size() && live + holes < ix.entries.size(),
                 "an application's list leads through entries, once each");
            last = n;
            const KeyEntry &e = ix.entries[n];
            if (!e.bytes) {
                ++holes;
                continue;
            }
            need(st, e.appLength == a->name.size(), "an entry is in its application's list");
            need(st, inAView(st, e), "an entry read in place lies below the end of a mapped file");
            ++live;
            if (e.arena)
                appBytes += recordSize(e.appLength, e.nameLength, e.valueLength());
            else
                inPlace = true;
        }
        need(st, live == a->live && holes == a->holes && last == a->last,
             "an application's counts and last entry are those of its list");
        values += live;
        bytes += appBytes;
    }
    // The bytes of a value read in place are not counted: its length is in
    // the mapping.
    need(st, values == ix.liveValues && (inPlace ? bytes <= ix.liveBytes : bytes == ix.liveBytes),
         "the index's totals are those of its applications");
    // The live values are records of the file below validEnd, or a deferred
    // batch's that wait.
    const uint64_t records = st.validEnd > st.headerSize ? st.validEnd - st.headerSize : 0;
    const uint64_t waiting = st.deferredRecords.empty() ? 0 : st.deferredRecords.size() - 1;
    need(st, ix.liveBytes <= records + waiting,
         "the live values are records of the file or of the deferred batch");
}

void checkDeferred(const Store &st) {
    if (!st.deferred) {
        need(st, st.deferredRecords.size() <= 1 && st.deferredEnds.empty(),
             "records wait only in a deferred batch");
        return;
    }
    need(st, st.batch, "a deferred batch is a batch");
    need(st, !st.deferredRecords.empty() && st.deferredRecords.size() <= kDeferredFlush,
         "a deferred batch keeps its room byte and no more than kDeferredFlush bytes");
    uint32_t last = 1;
    for (const uint32_t end : st.deferredEnds) {
        need(st, end > last, "the waiting records follow each other");
        last = end;
    }
    need(st, last == st.deferredRecords.size(), "the last waiting record ends the buffer");
}

constexpr uint64_t kWalkPerCall = 64;
thread_local uint64_t walkCredit = 0;

} // namespace

void storeCheck(const Store &st) {
    if (st.fd < 0) {
        need(st, !st.map && st.mapLength == 0 && !st.view && st.retiredViews.empty(),
             "a store without a file maps nothing");
        need(st, indexEmpty(st.index), "a store without a file has an empty index");
        need(st, !st.batch && !st.deferred, "a store without a file is in no batch");
        return;
    }
    need(st, st.headerSize == 0 || st.headerSize == kHeaderSizeV1 || st.headerSize == kHeaderSize,
         "the header is of a known version");
    need(st, st.headerSize != 0 || st.validEnd == 0, "records follow a header");
    need(st, st.validEnd == 0 || st.validEnd >= st.headerSize, "validEnd is past the header");
    need(st, st.validEnd <= st.seenSize, "the last good record ends within the file");
    need(st, st.validEnd <= kMaxFileSize, "the file holds no more than a profile may");
    need(st,
         st.map ? st.headerSize == kHeaderSize && (st.mapLength != 0 || st.map == st.view)
                : st.mapLength == 0,
         "only the first page of a file of the current format is mapped");
    need(st, !st.wordsUnseen || (st.batch && st.headerSize == kHeaderSize && !st.map),
         "words nobody has read are a batch's, in a file of the current format, unmapped");
    need(st, !st.sawNotice || st.map, "a notice is seen through the words");
    need(st, !st.batch || (st.writable && st.headerSize != 0),
         "a batch is on a writable file with a header");
    need(st, !st.batch || st.batchError == 0, "a failure ends its batch");
    checkDeferred(st);
    // The index is walked whole once the calls since the last walk have paid
    // for it, kWalkPerCall entries each: every call on a small index, and
    // every so often on a large one, whose walk after every call would make
    // the tests that write thousands of keys quadratic.
    walkCredit += kWalkPerCall;
    const uint64_t cost = st.index.entries.size() + st.index.apps.size();
    if (walkCredit >= cost) {
        walkCredit -= cost;
        checkIndex(st);
    }
}

} // namespace host::profile

#endif
