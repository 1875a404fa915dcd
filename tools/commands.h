/* SPDX-License-Identifier: MIT */
// The vorncd commands.  Each answers the process's exit code: 0 success,
// 1 failure (one line on stderr says why), 2 a usage error or trouble that
// kept the command from giving its answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// kExitTrouble shares 2 with usage errors: for check, lookup and diff, 1
// is an answer ("not valid", "not there", "would change"), so what kept a
// command from answering -- output that could not be written, a lock that
// another process held past the wait, a profile not made durable -- must
// not read as one.
enum ExitCode { kExitOk = 0, kExitFailure = 1, kExitUsage = 2, kExitTrouble = 2 };

// How long a command waits for a lock that another process holds, by
// default, and after how long of a wait it says so.
constexpr uint32_t kDefaultWaitMs = 10000;
constexpr uint32_t kWaitNoticeMs = 1000;

struct Args {
    std::string command;
    std::vector<std::string> operands;
    std::string module;               // --module PATH
    std::string table;                // --table FILE
    std::string from;                 // --from FILE
    std::string sysfs;                // --sysfs DIR
    bool json = false;                // --json
    bool raw = false;                 // --raw
    bool hex = false;                 // --hex
    bool text = false;                // --text
    uint32_t waitMs = kDefaultWaitMs; // --wait SECONDS
};

int runInstall(const Args &args);
int runShow(const Args &args);
int runLookup(const Args &args);
int runTable(const Args &args);
int runCheck(const Args &args);
int runGet(const Args &args);
int runSet(const Args &args);
int runDelete(const Args &args);
int runList(const Args &args);
int runExport(const Args &args);
int runImport(const Args &args);
int runCompact(const Args &args);
int runDiff(const Args &args);
int runDrives(const Args &args);

// A --wait value: a non-negative number of seconds, with a fraction if
// need be, into milliseconds.  False for anything else.
bool parseSeconds(const std::string &text, uint32_t &ms);

// Bounds every wait of this thread for a lock that another process holds
// (wait.cpp): a line on stderr after kWaitNoticeMs, a failure after `ms`.
// The profile calls' waits go through the host (HostSetProfileWait), the
// install's turn (DirectoryTurn) through waitForFlock.  False when the host
// cannot bound them.
bool boundWaits(uint32_t ms);

// Whether a wait was given up since boundWaits.
bool gaveUpWaiting();

// flock(fd, LOCK_EX) within the bound of boundWaits, with the same notice,
// `what` naming the file.  0, or the errno: ETIMEDOUT when given up.
int waitForFlock(int fd, const std::string &what);

// The message with its control bytes (a newline in a name given on the
// command line, say) written as \xNN, so that it stays one line.
std::string oneLine(const std::string &message);

// Prints "vorncd: <message>" on stderr, as one line, and answers kExitFailure.
int fail(const std::string &message);

// Prints "vorncd: standard output cannot be written: <errno's sentence>"
// (the first time it is called: one cause, one line) and answers
// kExitTrouble.
int outputLost();

// The Unix path that host path `path` names, or `path` itself when the host
// cannot translate it; for messages and output.
std::string displayPath(const std::string &path);

// The profile that a DIR|FILE operand names: DIR\VORNCD.INI for a directory,
// the operand itself otherwise.  Empty with a sentence in `why` when nothing
// exists there.
std::string profileOperand(const std::string &operand, std::string &why);

// The DIR operand of install and diff, "." when there is none.  False with a
// sentence in `why` for an empty operand (an unset variable in a script:
// CDTable would take it for the drive's root) and for a bare drive ("C:"),
// which names the root to CDTable and the current directory to the host's
// other calls; "C:\" names the root unambiguously.
bool directoryOperand(const Args &args, std::string &dir, std::string &why);

// The same for a profile that may be created: DIR\VORNCD.INI for an existing
// directory, the operand itself otherwise, whether or not it exists.
std::string newProfileOperand(const std::string &operand);

// Whether `dir` is an existing directory, for install's and diff's DIR;
// false with "PATH: no such directory", "PATH: not a directory" or the
// host's reason in `why`.
bool existingDirectory(const std::string &dir, std::string &why);

} // namespace cli
