// SPDX-License-Identifier: MIT
// Host paths for the commands: the profile an operand names, and the Unix
// path shown in messages.
#include "commands.h"

#include "drive.h"
#include <vorncd/host.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cli {

std::string oneLine(const std::string &message) {
    std::string s;
    for (unsigned char c : message) {
        if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            s += buf;
        } else {
            s += char(c);
        }
    }
    return s;
}

int fail(const std::string &message) {
    std::fprintf(stderr, "vorncd: %s\n", oneLine(message).c_str());
    return kExitFailure;
}

// Said once: a command that finds its output lost (export, as it writes)
// answers with this, and main's final flush then finds the same stream
// failed; the first call has the errno of the failed write.
int outputLost() {
    static bool said = false;
    const int err = errno;
    if (!said)
        std::fprintf(stderr, "vorncd: standard output cannot be written: %s\n", std::strerror(err));
    said = true;
    return kExitTrouble;
}

std::string displayPath(const std::string &path) {
    char buf[4096];
    if (HostTranslatePath(path.c_str(), buf, sizeof buf) == NO_ERROR)
        return buf;
    return path;
}

std::string profileOperand(const std::string &operand, std::string &why) {
    FileStatus status;
    uint32_t rc = DosQueryPathInfo(operand.c_str(), FIL_STANDARD, &status, sizeof status);
    if (rc) {
        why = displayPath(operand) + ": " + HostResultText(rc);
        return {};
    }
    if (!(status.attributes & FILE_DIRECTORY))
        return operand;
    // The same path CDTable forms: the directory and "\VORNCD.INI" directly
    // behind it.
    std::string path = operand + DRIVE_PROFILE_NAME;
    rc = DosQueryPathInfo(path.c_str(), FIL_STANDARD, &status, sizeof status);
    if (rc) {
        const std::string fileName =
            std::string(DRIVE_PROFILE_NAME).substr(1); // without the leading separator
        why = "no profile in " + displayPath(operand) + " (" + fileName + ": " +
              HostResultText(rc) + ")";
        return {};
    }
    return path;
}

bool directoryOperand(const Args &args, std::string &dir, std::string &why) {
    dir = args.operands.empty() ? "." : args.operands[0];
    if (dir.empty()) {
        why = "the directory operand is empty (give . for the current directory)";
        return false;
    }
    const unsigned char letter = static_cast<unsigned char>(dir[0]);
    if (dir.size() == 2 && dir[1] == ':' && std::isalpha(letter)) {
        why = dir + " alone names no directory: give " + dir + "\\ for the drive's root";
        return false;
    }
    return true;
}

bool existingDirectory(const std::string &dir, std::string &why) {
    FileStatus status;
    if (uint32_t rc = DosQueryPathInfo(dir.c_str(), FIL_STANDARD, &status, sizeof status)) {
        why = displayPath(dir) + ": " +
              (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND
                   ? std::string("no such directory")
                   : std::string(HostResultText(rc)));
        return false;
    }
    if (!(status.attributes & FILE_DIRECTORY)) {
        why = displayPath(dir) + ": not a directory";
        return false;
    }
    return true;
}

std::string newProfileOperand(const std::string &operand) {
    FileStatus status;
    if (DosQueryPathInfo(operand.c_str(), FIL_STANDARD, &status, sizeof status) == NO_ERROR &&
        (status.attributes & FILE_DIRECTORY))
        return operand + DRIVE_PROFILE_NAME;
    return operand;
}

} // namespace cli
