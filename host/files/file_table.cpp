// SPDX-License-Identifier: MIT
// The table of open file handles.
//
// Handles are issued in rising order from 3 and wrap past 0xFFFFFFFF, skipping
// numbers in use, so that a handle closed a moment ago is not at once the
// name of another file.  A forked child keeps its parent's entries, unusable
// (file_table.h), so that their numbers never name a file of its own.
#include "file_table.h"
#include "host_internal.h"
#include "sys/syscalls.h"

#include <mutex>
#include <pthread.h>
#include <unistd.h>
#include <unordered_map>

namespace host {

namespace {

constexpr uint32_t kFirstHandle = 3;

struct FileTable {
    std::mutex lock;
    std::unordered_map<uint32_t, std::shared_ptr<OpenFile>> files;
    uint32_t next = kFirstHandle;
};

FileTable &table() {
    static FileTable *t = new FileTable; // never destroyed: host calls may run at exit
    return *t;
}

bool ours(const OpenFile &f) {
    return f.generation == forkGeneration.load(std::memory_order_relaxed);
}

// The table's lock is held across a fork, so that the child's copy is free.
struct ForkHandlers {
    ForkHandlers() {
        pthread_atfork([] { table().lock.lock(); }, [] { table().lock.unlock(); },
                       [] { table().lock.unlock(); });
    }
} forkHandlers;

} // namespace

OpenFile::~OpenFile() {
    if (fd >= 0) {
        releaseShareLocks(fd);
        host::sys::close(fd);
    }
}

uint32_t addFile(std::shared_ptr<OpenFile> file) {
    FileTable &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    if (t.files.size() >= 0xFFFFFFFFull - kFirstHandle)
        return 0;
    file->generation = forkGeneration.load(std::memory_order_relaxed);
    uint32_t h = t.next;
    while (t.files.count(h))
        h = h == 0xFFFFFFFFu ? kFirstHandle : h + 1;
    t.files.emplace(h, std::move(file));
    t.next = h == 0xFFFFFFFFu ? kFirstHandle : h + 1;
    return h;
}

std::shared_ptr<OpenFile> findFile(uint32_t handle) {
    FileTable &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.files.find(handle);
    return it == t.files.end() || !ours(*it->second) ? nullptr : it->second;
}

std::shared_ptr<OpenFile> takeFile(uint32_t handle) {
    FileTable &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.files.find(handle);
    if (it == t.files.end() || !ours(*it->second))
        return nullptr; // a parent's handle stays as the parent has it
    std::shared_ptr<OpenFile> file = std::move(it->second);
    t.files.erase(it);
    return file;
}

} // namespace host
