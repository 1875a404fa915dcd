// SPDX-License-Identifier: MIT
// FileCreateUnique: a new file under the first free numbered name of a
// directory.
//
// The names 00000000.001 to 00000999.999 are tried in turn and the host's
// create-only open decides which one is free, so of any number of callers
// searching one directory at once each gets a name of its own; nothing is
// listed or remembered.  The full path is built in a 260-byte field: the
// drive, the directory from the path's third byte on (the prefix, at most
// 247 bytes so that the 12-byte name and the terminator always fit), then
// the name.  Everything is decided on the caller's path before the first
// open, and the caller's buffer changes only by an appended separator until
// a file exists.
#include <vorncd/files.h>
#include <vorncd/host_file.h>
#include <vorncd/str.h>

#include <charconv>
#include <cstring>

namespace {

constexpr uint32_t kRefused = 1;
constexpr uint32_t kNameExists = 110; // the host's create-only open found the name
constexpr uint32_t kLastCounter = 999999;
constexpr uint32_t kNameLength = 12; // "00000000.000"
// The longest prefix whose name and terminator fit the full path's field.
constexpr uint32_t kMaxPrefix = PATH_FIELD_SIZE - kNameLength - 1;

uint32_t pieceLength(const char *field) {
    const void *nul = std::memchr(field, 0, PATH_PIECE_SIZE);
    return nul ? uint32_t(static_cast<const char *>(nul) - field) : PATH_PIECE_SIZE;
}

// The counter laid into the pattern from the right: the last three digits
// after the '.', the others before it.
void candidateName(uint32_t counter, char *digits, char *out) {
    std::memcpy(out, "00000000.000", kNameLength + 1);
    std::memset(digits, 0, PATH_PIECE_SIZE);
    const std::to_chars_result r = std::to_chars(digits, digits + PATH_PIECE_SIZE - 1, counter);
    const uint32_t count = uint32_t(r.ptr - digits);
    const uint32_t low = count < 3 ? count : 3;
    std::memcpy(out + kNameLength - low, digits + count - low, low);
    std::memcpy(out + 8 - (count - low), digits, count - low);
}

} // namespace

extern "C" uint32_t FileCreateUnique(char *path, uint32_t *length, uint32_t *file) {
    if (!path || !length || !file)
        return kRefused;
    *file = 0;
    char drive[4], directory[PATH_PIECE_SIZE], name[PATH_PIECE_SIZE], extension[PATH_PIECE_SIZE];
    char full[PATH_FIELD_SIZE], digits[PATH_PIECE_SIZE];
    std::memset(drive, 0, sizeof drive);
    std::memset(directory, 0, sizeof directory);
    std::memset(name, 0, sizeof name);
    std::memset(extension, 0, sizeof extension);
    std::memset(full, 0, sizeof full);
    std::memset(digits, 0, sizeof digits);

    const uint32_t capacity = *length;
    uint32_t n = StrLength(path);
    if (capacity <= n)
        return kRefused;
    // The last byte alone decides, not the last character.
    const bool needsSeparator = n == 0 || (path[n - 1] != '\\' && path[n - 1] != '/');
    if (needsSeparator && capacity <= n + 1)
        return kRefused;
    // The split sees only 259 bytes; the directory of a longer path could be
    // an ancestor of the one named, and the file would land there.
    if (n + (needsSeparator ? 1 : 0) >= PATH_FIELD_SIZE)
        return kRefused;
    if (needsSeparator) {
        path[n] = '\\';
        path[n + 1] = '\0';
        ++n;
    }

    PathSplit(path, drive, directory, name, extension);
    uint32_t driveNumber = 0;
    if (drive[0] == '\0') {
        uint32_t map = 0;
        DosQueryCurrentDisk(&driveNumber, &map); // result not examined
        drive[0] = char(driveNumber + 64);
        drive[1] = ':';
    } else {
        // A drive named in lower case is the same drive.
        const uint8_t letter = uint8_t(drive[0]);
        driveNumber = uint32_t(letter >= 'a' && letter <= 'z' ? letter - 32 : letter) - 64;
    }
    // The directory goes right after a letter and ':'; a drive field of
    // another shape (":X", "ABCD:X") would put it elsewhere.
    if (drive[1] != ':' || drive[2] != '\0')
        return kRefused;

    StrCopy(full, drive);
    uint32_t directoryLength = pieceLength(directory);
    // From the third byte on at most capacity - 3 bytes of directory fit the
    // caller's buffer; a capacity below 3 sets no bound.  A directory that
    // would be cut is refused rather than shortened, since a shortened one
    // names another place.
    const uint32_t room = capacity - 3;
    if (directoryLength != 0) {
        if (capacity >= 3 && directoryLength > room)
            return kRefused;
        StrCopyN(full + 2, directory, directoryLength);
    } else {
        // The split found no separator after the drive (a double-byte
        // character whose second byte is the last '\'): the drive's current
        // directory, with a separator at both ends.
        full[2] = '\\';
        uint32_t size = PATH_PIECE_SIZE;
        DosQueryCurrentDir(driveNumber, directory, &size); // result not examined
        directoryLength = pieceLength(directory);
        const uint32_t placed = directoryLength == 0 ? 1 : directoryLength + 2;
        if (2 + placed > kMaxPrefix || (capacity >= 3 && placed > room))
            return kRefused;
        if (directoryLength != 0) {
            std::memcpy(full + 3, directory, directoryLength);
            full[3 + directoryLength] = '\\';
        }
    }

    const uint32_t prefixLength = StrLength(full);
    if (prefixLength > kMaxPrefix)
        return kRefused;

    char candidate[kNameLength + 1];
    for (uint32_t counter = 1;; ++counter) {
        candidateName(counter, digits, candidate);
        StrCopy(full + prefixLength, candidate);
        uint32_t action = 0;
        const uint32_t rc = DosOpen(full, file, &action, 0, FILE_NORMAL,
                                    OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_FAIL_IF_EXISTS,
                                    OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE, nullptr);
        if (rc == 0)
            break;
        if (rc != kNameExists || counter == kLastCounter)
            return rc;
    }

    const uint32_t fullLength = StrLength(full);
    StrCopyN(path, full, capacity < fullLength ? capacity : fullLength);
    if (capacity > fullLength)
        path[fullLength] = '\0';
    *length = fullLength;
    return 0;
}
