// SPDX-License-Identifier: MIT
// vorn_peer: the other process of the multi-process tests.  It reads one
// command per line from standard input and answers each with one line, so
// a test can drive several peers step by step.  Addresses are hexadecimal.
//
//   get A | free A | give A PID | alloc N   host shared memory ("rc [addr]")
//   read A | write A BYTE                   plain access (may die of SIGSEGV)
//   dwrite A N                              DosWrite of N bytes at A (" rc written")
//   dread A N PATH                          DosRead of up to N bytes of file PATH into A
//                                           ("rc read")
//   census | pid | holdlock                 arena state, own pid, keep the registry lock
//   churn N                                 N times: allocate an object and free it
//                                           (joining and leaving the arena each time)
//   ignoresegv [info] | sendsegv            ignore SIGSEGV (set with SA_SIGINFO), send it to self
//   hattach H [ID] | halloc H N | hfree H P the heap (HeapQueryPid's id by default)
//   hcheck H | hsegments H                  invariants ("0" when all hold), chain length
//   bushandler own|default                  SIGBUS to a handler of the peer's own that
//                                           counts and jumps back, or to the default action
//   popen PATH | pquery H APP KEY           a profile opened, a value's query ("code")
//   cutmap PATH                             PATH mapped 2 pages, then cut to 0 ("addr")
//   sendbus | readbus A                     SIGBUS sent to self, a read at A (faults on a
//                                           cut mapping): the own handler's calls and
//                                           whether the last was for A ("calls N A|other")
#include <vorncd/heap.h>
#include <vorncd/heap_check.h>
#include <vorncd/host.h>
#include <vorncd/host_control.h>

#include <csetjmp>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The peer's own SIGBUS handler: counts the signals it gets and jumps back to
// the command that armed it; unarmed, it ends the peer with 20 (a signal it
// was not to get).
sigjmp_buf busJump;
volatile sig_atomic_t busArmed = 0, busCalls = 0;
void *volatile busAddress = nullptr;

void onBus(int, siginfo_t *info, void *) {
    if (!busArmed)
        _exit(20);
    busArmed = 0;
    busCalls = busCalls + 1;
    busAddress = info->si_addr;
    siglongjmp(busJump, 1);
}

std::string busCallsFor(void *at) {
    return "calls " + std::to_string(busCalls) + (busAddress == at ? " A" : " other");
}

void *addr(std::istream &in) {
    std::string t;
    in >> t;
    return reinterpret_cast<void *>(std::strtoull(t.c_str(), nullptr, 16));
}

uint32_t number(std::istream &in) {
    std::string t;
    in >> t;
    return uint32_t(std::strtoul(t.c_str(), nullptr, 0));
}

std::string answer(const std::string &line) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    std::ostringstream out;
    if (cmd == "get") {
        void *a = addr(in);
        out << DosGetSharedMem(a, 7);
    } else if (cmd == "free") {
        out << DosFreeMem(addr(in));
    } else if (cmd == "give") {
        void *a = addr(in);
        uint32_t pid = number(in);
        out << DosGiveSharedMem(a, pid, 7);
    } else if (cmd == "alloc") {
        void *p = nullptr;
        uint32_t rc = DosAllocSharedMem(&p, nullptr, number(in), 0x353);
        out << rc << " " << std::hex << reinterpret_cast<uintptr_t>(p);
    } else if (cmd == "read") {
        volatile unsigned char *p = static_cast<unsigned char *>(addr(in));
        out << unsigned(*p);
    } else if (cmd == "write") {
        volatile unsigned char *p = static_cast<unsigned char *>(addr(in));
        *p = static_cast<unsigned char>(number(in));
        out << "ok";
    } else if (cmd == "dwrite") {
        void *a = addr(in);
        uint32_t n = number(in), written = 0;
        uint32_t rc = DosWrite(1, a, n, &written);
        out << " " << rc << " " << written;
    } else if (cmd == "dread") {
        void *a = addr(in);
        uint32_t n = number(in), got = 0, file = 0, action = 0;
        std::string path;
        in >> path;
        uint32_t rc = DosOpen(path.c_str(), &file, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS,
                              OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr);
        if (rc == 0) {
            rc = DosRead(file, a, n, &got);
            DosClose(file);
        }
        out << rc << " " << got;
    } else if (cmd == "ignoresegv") {
        std::string how;
        in >> how;
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ignore.sa_flags = how == "info" ? SA_SIGINFO : 0;
        sigemptyset(&ignore.sa_mask);
        out << sigaction(SIGSEGV, &ignore, nullptr);
    } else if (cmd == "sendsegv") {
        out << kill(getpid(), SIGSEGV) << " alive";
    } else if (cmd == "bushandler") {
        std::string how;
        in >> how;
        struct sigaction sa {};
        sigemptyset(&sa.sa_mask);
        if (how == "own") {
            sa.sa_sigaction = onBus;
            sa.sa_flags = SA_SIGINFO;
        } else {
            sa.sa_handler = SIG_DFL;
        }
        out << sigaction(SIGBUS, &sa, nullptr);
    } else if (cmd == "popen") {
        std::string path;
        in >> path;
        const uint32_t h = PrfOpenProfile(WinInitialize(0), path.c_str());
        out << (h ? 0 : WinGetLastError(0)) << " " << h;
    } else if (cmd == "pquery") {
        const uint32_t h = number(in);
        std::string app, key;
        in >> app >> key;
        char buffer[4096];
        uint32_t length = sizeof buffer;
        out << (PrfQueryProfileData(h, app.c_str(), key.c_str(), buffer, &length)
                    ? 0
                    : WinGetLastError(0));
    } else if (cmd == "cutmap") {
        std::string path;
        in >> path;
        const int fd = open(path.c_str(), O_RDWR);
        void *m = fd < 0 ? MAP_FAILED : mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0);
        if (m != MAP_FAILED && ftruncate(fd, 0) == 0)
            out << std::hex << reinterpret_cast<uintptr_t>(m);
        else
            out << "failed";
    } else if (cmd == "sendbus") {
        busArmed = 1;
        if (sigsetjmp(busJump, 1) == 0)
            raise(SIGBUS);
        out << busCallsFor(nullptr);
    } else if (cmd == "readbus") {
        volatile unsigned char *p = static_cast<unsigned char *>(addr(in));
        busArmed = 1;
        if (sigsetjmp(busJump, 1) == 0)
            out << unsigned(*p) << " read, ";
        out << busCallsFor(const_cast<unsigned char *>(p));
    } else if (cmd == "churn") {
        uint32_t n = number(in), failed = 0;
        for (uint32_t i = 0; i < n; ++i) {
            void *p = nullptr;
            failed += DosAllocSharedMem(&p, nullptr, 4096, 0x353) != 0 || DosFreeMem(p) != 0;
        }
        out << failed;
    } else if (cmd == "holdlock") {
        out << HostTestSharedHoldRegistry();
    } else if (cmd == "census") {
        uint32_t objects = 0, participants = 0;
        uint32_t rc = HostTestSharedCensus(&objects, &participants);
        out << rc << " " << objects << " " << participants;
    } else if (cmd == "pid") {
        out << getpid();
    } else if (cmd == "hattach") {
        void *h = addr(in);
        std::string id;
        in >> id;
        out << HeapAttach(h, id.empty() ? HeapQueryPid()
                                        : uint32_t(std::strtoul(id.c_str(), nullptr, 0)));
    } else if (cmd == "halloc") {
        void *h = addr(in);
        void *p = HeapAlloc(h, number(in));
        out << std::hex << reinterpret_cast<uintptr_t>(p);
    } else if (cmd == "hfree") {
        void *h = addr(in);
        void *p = addr(in);
        out << HeapFree(h, p);
    } else if (cmd == "hcheck") {
        char why[200] = "";
        out << HeapCheck(addr(in), why, sizeof why) << why;
    } else if (cmd == "hsegments") {
        unsigned n = 0;
        for (auto *s = static_cast<HeapSegment *>(addr(in)); s; ++n) {
            uint32_t next;
            const char *field = reinterpret_cast<const char *>(s) + offsetof(HeapSegment, next);
            std::memcpy(&next, field, sizeof next);
            s = reinterpret_cast<HeapSegment *>(uintptr_t(next));
        }
        out << n;
    } else {
        out << "unknown " << cmd;
    }
    return out.str();
}

} // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "exit")
            return 0;
        std::string reply = answer(line) + "\n";
        if (write(1, reply.data(), reply.size()) != ssize_t(reply.size()))
            return 2;
    }
    return 0;
}
