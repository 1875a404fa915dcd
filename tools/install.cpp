// SPDX-License-Identifier: MIT
// vorncd install: CDTable of a module, called through the host, into a
// directory's drive profile, and an account of what it did.
//
// CDTable answers 0 also when it could do nothing (no table, a profile it
// cannot open), so everything that would make it a silent no-op is checked
// first: the module's table, the directory, and an existing profile's
// validity.  The account comes from reading the profile before and after the
// call: a model is "written" when its value afterwards is the record of the
// table's entry, "kept" when a stored version above the table's left the
// stored value as it was.
#include "commands.h"

#include "module.h"
#include "output.h"
#include "profile_read.h"

#include <vorncd/cdtable.h>
#include <vorncd/host.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/file.h>
#include <unistd.h>

namespace cli {

namespace {

struct Account {
    uint32_t written = 0;
    uint32_t kept = 0;
    uint32_t missing = 0;
};

Account account(const Table &table, bool existed, const std::vector<ProfileValue> &before,
                const std::vector<ProfileValue> &after) {
    // The profile afterwards must hold what the merge's plan says: the
    // record of the pair's last written entry, or the old value untouched
    // where every entry of the pair was kept.
    const std::vector<drive::PlannedEntry> plan = planMerge(existed, table, before);
    Account a;
    for (size_t i = 0; i < table.models.size(); ++i) {
        const Model &m = table.models[i];
        const drive::PlannedEntry &p = plan[i];
        const ProfileValue *now = findValue(after, m.vendor, m.product);
        const ProfileValue *old = findValue(before, m.vendor, m.product);
        Model stored;
        std::string why;
        const bool holds = p.holder != drive::kNone
                               ? now && decodeRecord(now->bytes, stored, why) &&
                                     sameRecord(stored, table.models[p.holder])
                               : now && old && now->bytes == old->bytes;
        if (!holds)
            ++a.missing;
        else if (p.action != DRIVE_MERGE_KEPT)
            ++a.written;
        else
            ++a.kept;
    }
    return a;
}

// Checks the directory the way CDTable cannot report: it exists, is a
// directory and can take a new file.  The directory checked is the one the
// profile path names, DIR with a separator behind it: for an empty DIR or a
// bare drive ("C:") that is the drive's root, as in "\VORNCD.INI", not the
// current directory that DIR alone would name.
bool checkDirectory(const std::string &dir, std::string &why) {
    if (dir.size() > DRIVE_DIRECTORY_MAX) {
        why = "the directory name has " + std::to_string(dir.size()) + " bytes, more than " +
              std::to_string(DRIVE_DIRECTORY_MAX);
        return false;
    }
    const std::string where = dir + "\\";
    if (!existingDirectory(where, why))
        return false;
    if (access(displayPath(where).c_str(), W_OK | X_OK) != 0) {
        why = displayPath(where) + ": the directory is not writable (" +
              HostResultText(ERROR_ACCESS_DENIED) + ")";
        return false;
    }
    return true;
}

// CDTable: the module's ordinal 1, or, for a module that carries a table and
// no code (one made from text included), the ordinal 1 of the default module
// (which is then loaded into `fallback`), called with the table module's
// handle.
bool findCDTable(const LoadedModule &module, LoadedModule &fallback, HostProc &proc,
                 std::string &why) {
    const uint32_t rc = DosQueryProcAddr(module.handle, CDTABLE_ORDINAL, nullptr, &proc);
    if (rc == NO_ERROR)
        return true;
    std::string defaultPath = defaultModulePath();
    if (rc != ERROR_INVALID_ORDINAL && rc != ERROR_PROC_NOT_FOUND) {
        why = module.path + ": no entry with ordinal 1: " + HostResultText(rc);
        return false;
    }
    if (defaultPath.empty() || !loadModule(defaultPath, fallback, why) ||
        fallback.handle == module.handle) {
        why = module.path + ": no entry with ordinal 1: " + HostResultText(rc);
        return false;
    }
    if (uint32_t frc = DosQueryProcAddr(fallback.handle, CDTABLE_ORDINAL, nullptr, &proc)) {
        why = fallback.path + ": no entry with ordinal 1: " + HostResultText(frc);
        return false;
    }
    return true;
}

// Installs by this tool into one directory take turns: each holds an
// exclusive flock(2) on the directory from before it judges whether the
// profile exists until it has read the profile back.  CDTable decides by
// itself, before it opens the profile, whether the profile existed (and
// writes the stamp into one it created); two installs that both found no file
// would both take it for new, and both report "created".  Taking turns, the
// later install finds the file the earlier one created, as CDTable then does.
// The lock is advisory and released by the kernel when the process ends; a
// directory that cannot be opened for reading is installed into without it.
// Anyone who can read the directory can hold its flock, so the wait for it
// is bounded like every other (waitForFlock).
struct DirectoryTurn {
    int fd = -1;
    int error = 0; // the errno of the wait: ETIMEDOUT when it was given up
    explicit DirectoryTurn(const std::string &unixDir) {
        fd = open(unixDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0)
            error = waitForFlock(fd, unixDir);
    }
    ~DirectoryTurn() {
        if (fd >= 0)
            close(fd);
    }
    DirectoryTurn(const DirectoryTurn &) = delete;
    DirectoryTurn &operator=(const DirectoryTurn &) = delete;
};

} // namespace

int runInstall(const Args &args) {
    std::string dir, why;
    if (!directoryOperand(args, dir, why))
        return fail(why);

    LoadedModule module, fallback;
    Table table;
    uint32_t size = 0;
    if (!loadTable(args, module, table, size, why))
        return fail(why);
    HostProc proc = nullptr;
    if (!findCDTable(module, fallback, proc, why))
        return fail(why);

    if (!checkDirectory(dir, why))
        return fail(why);
    DirectoryTurn turn(displayPath(dir + "\\"));
    if (turn.error == ETIMEDOUT)
        return fail(displayPath(dir + "\\") +
                    ": busy: another install holds the directory's turn "
                    "(or another process its flock) for longer than this one would wait");
    if (turn.error)
        return fail(displayPath(dir + "\\") + ": " + std::strerror(turn.error));
    const std::string path = dir + DRIVE_PROFILE_NAME;
    FileStatus status;
    const uint32_t src = DosQueryPathInfo(path.c_str(), FIL_STANDARD, &status, sizeof status);
    // Anything but "not there" (a loop of links, an I/O error) would make
    // CDTable's open fail, and it would answer 0 having done nothing.
    if (src && src != ERROR_FILE_NOT_FOUND)
        return fail(displayPath(path) + ": " + HostResultText(src));
    const bool existed = src == NO_ERROR;
    std::vector<ProfileValue> before;
    if (existed) {
        if (uint32_t rc = readProfile(path, before))
            return fail(displayPath(path) + ": " + HostResultText(rc));
        if (access(displayPath(path).c_str(), W_OK) != 0)
            return fail(displayPath(path) + ": the profile is not writable (" +
                        HostResultText(ERROR_ACCESS_DENIED) + ")");
    }

    // The host keeps the last failure of a profile call per thread, and
    // CDTable runs on this one: cleared first, it holds afterwards the reason
    // of a failed write.
    WinGetLastError(0);
    const uint32_t closesFailed = HostQueryProfileCloseFailures(nullptr);
    const uint32_t result = reinterpret_cast<CDTableProc>(proc)(dir.c_str(), module.handle);
    const uint32_t reason = WinGetLastError(0);
    // CDTable does not look at its close's answer; the host kept it.  What
    // it wrote may be lost at a crash, so the install did not succeed,
    // whatever the profile reads back now.
    uint32_t closeReason = NO_ERROR;
    if (HostQueryProfileCloseFailures(&closeReason) != closesFailed) {
        std::fprintf(
            stderr, "vorncd: %s\n",
            oneLine("installing into " + displayPath(path) +
                    ": the profile could not be made durable: " + HostResultText(closeReason) +
                    " What was written may be lost at a crash.")
                .c_str());
        return kExitTrouble;
    }
    if (result != CDTABLE_OK)
        return fail("installing into " + displayPath(path) + " failed: CDTable answered " +
                    std::to_string(result) +
                    (reason ? std::string(" (") + HostResultText(reason) + ")" : std::string()));

    // CDTable answers 0 also when it could not open or create the profile;
    // then the reason is what its open left as the last error (a query of a
    // model it did not find leaves ERROR_PROFILE_NO_ENTRY, which says
    // nothing about the file).
    std::vector<ProfileValue> after;
    if (uint32_t rc = readProfile(path, after)) {
        const uint32_t why = reason && reason != ERROR_PROFILE_NO_ENTRY ? reason : rc;
        return fail("installing into " + displayPath(path) + " failed: the profile could not be " +
                    (existed ? "opened: " : "created: ") + HostResultText(why));
    }
    const Account a = account(table, existed, before, after);
    const std::string line = std::string(existed ? "merged into " : "created ") +
                             displayPath(path) + ": " + counted(a.written, "model", "models") +
                             " written, " + std::to_string(a.kept) +
                             " kept because the stored version is higher";
    if (a.missing)
        return fail(line + ", but " + std::to_string(a.missing) + " of the table's models " +
                    (a.missing == 1 ? "is" : "are") + " not in the profile afterwards");
    std::cout << line << "\n";
    return kExitOk;
}

} // namespace cli
