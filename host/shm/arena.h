/* SPDX-License-Identifier: MIT */
// The shared-memory arena: one file in /dev/shm per user (or per the
// VORNHOST_SHM_NAME setting), laid out as a registry followed by the data
// region.  The data region is mapped at one fixed window in every process
// that takes part, so an object has the same address everywhere.
//
// Invariants kept under the registry's robust mutex:
//  - a live object record owns pages [firstPage, firstPage + pages) of the
//    window, and exactly the pages of live records are set in pageMap;
//  - an object's holders are active participant slots; an object without
//    holders is not live (its record is free and its pages punched out);
//  - an active participant holds an open-file-description write lock on
//    byte kLockBase + slot of the arena file for as long as it lives, so a
//    slot whose byte is unlocked belongs to a process that is gone.
// The fault handler reads object records without the mutex: a record that
// holds the calling process cannot be freed under it, since only that
// process (or its death) removes it from the holders.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <string>

namespace host::shm {

constexpr uint32_t kMagic = 0x564d5348; // "HSMV"
constexpr uint32_t kVersion = 1;
constexpr uint32_t kMaxParticipants = 256;
constexpr uint32_t kMaxObjects = 4096;
constexpr uint64_t kMaxWindowSize = 1ull << 30;
constexpr uint32_t kPageSize = 4096;
constexpr uint32_t kMaxPages = uint32_t(kMaxWindowSize / kPageSize);
constexpr uint32_t kHolderWords = kMaxParticipants / 64;
// OFD lock bytes, far beyond anything the file's data needs; locks are
// advisory, so they may lie past the end of the file.
constexpr off_t kInitLockByte = off_t(1) << 40;
constexpr off_t kLockBase = kInitLockByte + 1;

struct Participant {
    std::atomic<uint32_t> active; // 1 while a process owns the slot
    std::atomic<uint32_t> pid;
};

struct ObjectRecord {
    std::atomic<uint32_t> state; // 0 free, 1 live
    std::atomic<uint32_t> attributes;
    std::atomic<uint32_t> firstPage; // window-relative
    std::atomic<uint32_t> pages;
    std::atomic<uint64_t> holders[kHolderWords]; // bit per participant slot
};

struct Registry {
    uint32_t magic;
    uint32_t version;
    std::atomic<uint32_t> initialised; // written last by the creator
    std::atomic<uint32_t> closed;      // set by the last participant before unlinking
    uint64_t windowBase;
    uint64_t windowSize;
    uint64_t dataOffset; // file offset of the data region
    pthread_mutex_t mutex;
    Participant participants[kMaxParticipants];
    ObjectRecord objects[kMaxObjects];
    uint64_t pageMap[kMaxPages / 64];
};

static_assert(std::atomic<uint32_t>::is_always_lock_free &&
                  std::atomic<uint64_t>::is_always_lock_free,
              "the registry is shared between processes and read in a signal handler");

// What this process knows of the arena.  The fields the fault handler reads
// are atomics; the rest is guarded by the process-local lock in arena.cpp.
struct Local {
    std::atomic<Registry *> reg{nullptr};
    std::atomic<uintptr_t> window{0};
    std::atomic<uint64_t> windowSize{0};
    std::atomic<int> slot{-1};
    std::atomic<int> prot{0};                  // PROT_* an opened object gets
    std::atomic<uint8_t> counted[kMaxObjects]; // opened here and counted as held
    int fd = -1;
    size_t registryLength = 0;
    std::string path;
};

Local &local();

// Takes the process-local lock for the whole of one host call.
void lockProcess();
void unlockProcess();

// Joins the arena (creating it when needed) and reserves the window, unless
// this process already takes part.  0 or a host result code.
uint32_t join();
// Leaves the arena when this process holds no object any more; the last
// process to leave removes the file.
void leaveIfIdle();

// The registry's robust mutex; repairs the registry when its last owner died
// holding it.  false when the mutex cannot be had.
bool lockRegistry(Registry *r);
void unlockRegistry(Registry *r);

// Frees the slots of participants whose lock byte is no longer held.
void prune(Registry *r);
// Returns a record's pages to the system and frees the record.
void freeRecord(Registry *r, uint32_t index);
// Whether `slot` is alive (its lock byte is held); the caller's own slot is.
bool slotAlive(uint32_t slot);

inline bool holds(const ObjectRecord &o, uint32_t slot) {
    return (o.holders[slot / 64].load(std::memory_order_acquire) >> (slot % 64)) & 1u;
}
inline bool anyHolder(const ObjectRecord &o) {
    for (const auto &w : o.holders)
        if (w.load(std::memory_order_acquire))
            return true;
    return false;
}

// The record index of the live object based at `base`, or -1.
int findObject(Registry *r, uintptr_t base);
// Opens the object of record `index` in this process and counts it as held.
bool openObject(uint32_t index);
// Closes it again (PROT_NONE) and takes it off the count.
void closeObject(uint32_t index);

// Opens, without locking (async-signal-safe), the granted object holding
// `address`.  true when the address now lies in an open object.
bool openGrantedAt(uintptr_t address);
// Installs the fault handler once per process.
void installFaultHandler();

} // namespace host::shm
