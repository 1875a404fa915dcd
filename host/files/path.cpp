// SPDX-License-Identifier: MIT
// Host paths onto Unix paths, and errno onto host result codes.
//
// One translation serves every call that takes a path.  The drive decides the
// root (C: is "/", another letter only where VORNHOST_DRIVE_<letter> maps it),
// a leading separator starts at that root, anything else at the drive's
// current directory (for C: the process's working directory).  Components are
// matched exactly first and then case-insensitively (ASCII), so that names
// written in another case find the existing file; "." and ".." are resolved on
// the path as it has been found so far.
#include "host_internal.h"
#include "sys/syscalls.h"
#include <vorncd/host_file.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace host {

uint32_t fromErrno(int err) noexcept {
    switch (err) {
    case 0:
        return NO_ERROR;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_OPEN_FAILED;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EFBIG:
        return ERROR_PROFILE_LIMIT;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP:
        return ERROR_LINK_LOOP;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EAGAIN:
    case EDEADLK:
        return ERROR_LOCK_VIOLATION;
    case EIO:
        return ERROR_WRITE_FAULT;
    case ETIMEDOUT:
        return ERROR_BUSY; // a bounded lock wait gave up (lock_wait.cpp)
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}

bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    return true;
}

bool hasLetter(std::string_view s) {
    for (char c : s)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            return true;
    return false;
}

// The entry of directory `dir` that `name` names: itself when it exists, else
// the smallest (bytewise) entry equal to it without regard to ASCII case, else
// `name` as given (a new name, or one whose directory is missing).  A name
// without letters has no other spelling, so it needs no directory scan.
// `knownMissing`: the caller has just seen that the exact name is not there.
// `listed`, when given, tells whether the directory could be read (and so
// whether a `name` given back is one that was not there).
std::string findComponent(const std::string &dir, const std::string &name,
                          bool knownMissing = false, bool *listed = nullptr) {
    if (listed)
        *listed = false;
    if (!hasLetter(name))
        return name;
    if (!knownMissing) {
        std::string exact = dir == "/" ? "/" + name : dir + "/" + name;
        struct stat st;
        if (host::sys::lstat(exact.c_str(), &st) == 0)
            return name;
    }
    // The entries are read straight into a buffer on the stack: a directory
    // stream would cost a descriptor check, a heap buffer and its size query
    // on every look.
    const int fd = host::sys::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return name;
    std::string best;
    bool found = false;
    alignas(8) char buffer[8192];
    ssize_t n;
    while ((n = host::sys::getdents64(fd, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const dirent64 *>(buffer + at);
            at += e->d_reclen;
            std::string_view entry(e->d_name);
            if (equalNoCase(entry, name) && (!found || entry < best)) {
                best.assign(entry);
                found = true;
            }
        }
    }
    host::sys::close(fd);
    if (n < 0)
        return name; // not listed: a directory that could not be read
    if (listed)
        *listed = true;
    return found ? best : name;
}

void append(std::string &path, const std::string &component) {
    if (path.size() > 1 || path.empty() || path[0] != '/')
        path += '/';
    path += component;
}

} // namespace

namespace {

// Both translations: with `lookup`, each component is matched against the
// directory as described above; without it, components are taken as written.
uint32_t translate(const char *hostPath, std::string &unixPath, bool lookup) {
    if (!hostPath)
        return ERROR_INVALID_PARAMETER;
    std::string_view p(hostPath);
    std::string root = "/";
    bool isMapped = false; // another drive than C:, whose current directory is its root
    if (p.size() >= 2 && p[1] == ':') {
        char letter = p[0];
        if (letter >= 'a' && letter <= 'z')
            letter = char(letter - 32);
        if (letter < 'A' || letter > 'Z')
            return ERROR_INVALID_DRIVE;
        if (letter != 'C') {
            const char *mapped = mappedDriveRoot(letter);
            if (!mapped)
                return ERROR_INVALID_DRIVE;
            root = mapped;
            while (root.size() > 1 && root.back() == '/')
                root.pop_back();
            isMapped = true;
        }
        p.remove_prefix(2);
    }

    std::string path;
    if (!p.empty() && isSeparator(p[0])) {
        path = root;
    } else if (isMapped) {
        path = root; // a mapped drive's current directory is its root, "/" included
    } else {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd))
            return fromErrno(errno);
        path = cwd;
    }

    // The floor below which ".." does not climb: the drive's root.
    const size_t floor = root.size();
    size_t i = 0;
    while (i < p.size()) {
        while (i < p.size() && isSeparator(p[i]))
            ++i;
        size_t j = i;
        while (j < p.size() && !isSeparator(p[j]))
            ++j;
        if (j == i)
            break;
        std::string component(p.substr(i, j - i));
        i = j;
        if (component == ".")
            continue;
        if (component == "..") {
            size_t slash = path.find_last_of('/');
            if (path.size() > floor && slash != std::string::npos)
                path.resize(slash < floor ? floor : (slash == 0 ? 1 : slash));
            continue;
        }
        append(path, lookup ? findComponent(path, component) : component);
    }
    unixPath = std::move(path);
    return NO_ERROR;
}

} // namespace

std::string unixParent(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

const char *mappedDriveRoot(char letter) {
    std::string var = "VORNHOST_DRIVE_";
    var += letter;
    const char *mapped = std::getenv(var.c_str());
    return mapped && mapped[0] == '/' ? mapped : nullptr;
}

uint32_t translatePath(const char *hostPath, std::string &unixPath, bool *missing,
                       struct stat *found) {
    // Most paths are spelled as they stand on disk.  When the path as written
    // exists, every directory on the way exists as written too, so the walk
    // that looks each component up would give the same path: one lstat
    // answers.  When only the last component is missing or spelled another
    // way, only that one is looked up: the listing of its directory tells
    // both that the directory exists and how the name is spelled there.
    if (missing)
        *missing = false;
    if (found)
        found->st_mode = 0;
    std::string spelled;
    if (uint32_t rc = translate(hostPath, spelled, false))
        return rc;
    struct stat st;
    if (host::sys::lstat(spelled.c_str(), &st) == 0) {
        unixPath = std::move(spelled);
        if (found)
            *found = st;
        return NO_ERROR;
    }
    const size_t slash = spelled.find_last_of('/');
    if (slash != std::string::npos && slash + 1 < spelled.size()) {
        const std::string dir = slash == 0 ? "/" : spelled.substr(0, slash);
        const std::string given = spelled.substr(slash + 1);
        bool listed = false;
        std::string name;
        if (hasLetter(given)) {
            name = findComponent(dir, given, true, &listed);
        } else if (host::sys::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            name = given; // no other spelling: the directory's existence is all
            listed = true;
        }
        if (listed) {
            if (missing)
                *missing = name == given;
            unixPath = dir;
            append(unixPath, name);
            return NO_ERROR;
        }
    }
    return translate(hostPath, unixPath, true);
}

uint32_t spellPath(const char *hostPath, std::string &unixPath) {
    return translate(hostPath, unixPath, false);
}

bool lastComponentHasLetter(const char *hostPath) {
    std::string_view p(hostPath ? hostPath : "");
    if (p.size() >= 2 && p[1] == ':')
        p.remove_prefix(2);
    while (!p.empty() && isSeparator(p.back()))
        p.remove_suffix(1);
    size_t start = p.size();
    while (start > 0 && !isSeparator(p[start - 1]))
        --start;
    return hasLetter(p.substr(start));
}

} // namespace host

extern "C" uint32_t HostTranslatePath(const char *path, char *buffer, uint32_t length) {
    return host::guard([&]() -> uint32_t {
        if (!buffer || length == 0)
            return ERROR_INVALID_PARAMETER;
        std::string unixPath;
        if (uint32_t rc = host::translatePath(path, unixPath))
            return rc;
        if (unixPath.size() + 1 > length)
            return ERROR_BUFFER_OVERFLOW;
        std::memcpy(buffer, unixPath.c_str(), unixPath.size() + 1);
        return NO_ERROR;
    });
}
