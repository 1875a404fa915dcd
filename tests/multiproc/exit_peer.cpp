// SPDX-License-Identifier: MIT
// vorn_exit_peer <case> <directory> [module]: makes profile calls at the end
// of a thread's or the process's life (an atexit handler, a static
// destructor, a thread-local destructor that runs before or after the host's
// own) and prints one line per call: what it answered, and for a failure the
// code WinGetLastError kept.  It exits 0 once its lines are out; a crash or a
// sanitizer report ends it otherwise.  The test reads the lines and the exit
// status (exit_calls_test.cpp).
#include <vorncd/cdtable.h>
#include <vorncd/host.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::string dir;
std::string modulePath;
uint32_t anchor = 0;
uint32_t first = 0, second = 0;

std::string pathOf(const char *name) {
    return dir + "/" + name;
}

void say(const std::string &line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// "write ok" or "write failed <code>".
void report(const char *what, uint32_t ok) {
    say(std::string(what) + (ok ? " ok" : " failed " + std::to_string(WinGetLastError(anchor))));
}

uint32_t open(const char *name) {
    return PrfOpenProfile(anchor, pathOf(name).c_str());
}

void write(const char *what, uint32_t profile, const char *key, const char *value) {
    report(what, PrfWriteProfileData(profile, "APP", key, value, uint32_t(std::strlen(value))));
}

void query(const char *what, uint32_t profile, const char *key) {
    char buffer[64];
    uint32_t length = sizeof buffer;
    if (!PrfQueryProfileData(profile, "APP", key, buffer, &length))
        return report(what, 0);
    say(std::string(what) + " " + std::string(buffer, length));
}

// Opens `name` afresh and prints its value of `key`: what the calls before
// left in the file.
void readBack(const char *name, const char *key) {
    const uint32_t p = open(name);
    query((std::string("reopened ") + name).c_str(), p, key);
    report("close reopened", PrfCloseProfile(p));
}

// The calls of a handler: write to one handle, query another, close both.
void twoHandles() {
    write("write first", first, "k", "at-exit");
    query("query second", second, "k");
    report("close first", PrfCloseProfile(first));
    report("close second", PrfCloseProfile(second));
    readBack("first.ini", "k");
}

// Write, close and query one handle: the last answers an invalid handle.
void oneHandle() {
    write("write first", first, "k", "at-exit");
    report("close first", PrfCloseProfile(first));
    query("query closed", first, "k");
    readBack("first.ini", "k");
}

// Opens both profiles, stores a value in each and leaves the thread's last
// handle on `first`.
void openBoth() {
    first = open("first.ini");
    second = open("second.ini");
    write("write second", second, "k", "before");
    write("write first", first, "k", "before");
}

// Thread-local objects whose destructors call the host.
struct CallsAtThreadEnd {
    bool armed = false;
    ~CallsAtThreadEnd() {
        if (armed)
            twoHandles();
    }
};

void cdTableAtExit() {
    uint32_t module = 0;
    HostProc proc = nullptr;
    char fail[256] = "";
    if (DosLoadModule(fail, sizeof fail, modulePath.c_str(), &module) != 0 ||
        DosQueryProcAddr(module, CDTABLE_ORDINAL, nullptr, &proc) != 0)
        return say("module not loaded");
    const uint32_t rc = reinterpret_cast<CDTableProc>(proc)(dir.c_str(), module);
    say("CDTable " + std::to_string(rc));
    const uint32_t p = PrfOpenProfile(anchor, pathOf("VORNCD.INI").c_str());
    uint32_t size = 0;
    report("drive profile has applications",
           p && PrfQueryProfileSize(p, nullptr, nullptr, &size) && size > 1);
    report("close drive profile", PrfCloseProfile(p));
    DosFreeModule(module);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3)
        return 2;
    const std::string which = argv[1];
    dir = argv[2];
    if (argc > 3)
        modulePath = argv[3];
    anchor = WinInitialize(0);
    if (which == "atexit-two") {
        openBoth();
        std::atexit(twoHandles);
    } else if (which == "atexit-one") {
        openBoth();
        std::atexit(oneHandle);
    } else if (which == "static") {
        // Made after the thread's first profile call, so destroyed after
        // the exit has run the thread's thread-local destructors.
        openBoth();
        static CallsAtThreadEnd atStaticEnd;
        atStaticEnd.armed = true;
    } else if (which == "thread-before") {
        // The worker's own thread-local object exists before the thread's
        // first profile call, so the host's destructors run before its own.
        std::thread([] {
            static thread_local CallsAtThreadEnd early;
            early.armed = true;
            openBoth();
        }).join();
    } else if (which == "thread-after") {
        // Made after the first call: destroyed while the host's cache lives.
        std::thread([] {
            openBoth();
            static thread_local CallsAtThreadEnd late;
            late.armed = true;
        }).join();
    } else if (which == "cdtable") {
        // The thread used (and closed) a profile before the exit, as a
        // program that reads its settings first does.
        openBoth();
        report("close first", PrfCloseProfile(first));
        report("close second", PrfCloseProfile(second));
        std::atexit(cdTableAtExit);
    } else {
        return 2;
    }
    say("main done");
    return 0;
}
