// SPDX-License-Identifier: MIT
// Fuzz target for PathSplit.  The path sits in a heap buffer of exactly its
// size (NUL included) and the fields in buffers of exactly their bounds (3
// bytes for the drive, 256 for the others), so with AddressSanitizer a read
// past the path's NUL or a write past a field fails.  Then the pieces must
// give back the working copy: the directory, name and extension, one after
// the other, are the copy after the drive, the directory ends in a
// separator, the extension begins with '.', and the name holds neither.
//
// Input: byte 0 chooses DefaultCpContext (low two bits: all-zero, the range
// 0x81-0x9F, code page 932 through the host, or bytes 1-6 as lead ranges);
// the path is everything from byte 7 to the first NUL.
#include <vorncd/files.h>
#include <vorncd/str.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "pathsplit_fuzz: %s\n", what);
    std::abort();
}

CpContext contextOf(const uint8_t *h) {
    CpContext c{};
    switch (h[0] & 3) {
    case 1:
        c.leadRanges[0] = 0x81;
        c.leadRanges[1] = 0x9F;
        break;
    case 2:
        TxtInitContext(&c, 932, 0);
        break;
    case 3:
        std::memcpy(c.leadRanges, h + 1, 6);
        break;
    default:
        return c;
    }
    c.dbcs = uint32_t(c.leadRanges[0]) | uint32_t(c.leadRanges[1]) << 8;
    if (c.dbcs == 0)
        c = CpContext{};
    return c;
}

// The text of a field: up to its NUL, or all of it.
size_t textLength(const char *field, size_t size) {
    const void *nul = std::memchr(field, 0, size);
    return nul ? size_t(static_cast<const char *>(nul) - field) : size;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 7)
        return 0;
    DefaultCpContext = contextOf(data);
    size_t n = 0;
    while (7 + n < size && data[7 + n] != 0)
        ++n;
    std::unique_ptr<char[]> path(new char[n + 1]);
    std::memcpy(path.get(), data + 7, n);
    path[n] = 0;

    std::unique_ptr<char[]> drive(new char[3]()), directory(new char[PATH_PIECE_SIZE]()),
        name(new char[PATH_PIECE_SIZE]()), extension(new char[PATH_PIECE_SIZE]());
    PathSplit(path.get(), drive.get(), directory.get(), name.get(), extension.get());

    // The working copy, made the way the split makes it.
    char copy[PATH_FIELD_SIZE] = {};
    StrCopyN(copy, path.get(), uint32_t(n < 259 ? n : 259));

    // With a special character as a lead byte a piece may swallow the byte
    // after it; the pieces are then checked for their bounds only.
    for (uint8_t special : {':', '\\', '/', '.'})
        if (DefaultCpContext.dbcs && StrIsLeadByte(special))
            return 0;

    const char *rest = copy;
    if (const char *colon = StrFindChar(copy, ':')) {
        rest = colon + 1;
        const size_t offset = size_t(rest - copy);
        if (offset <= 3 && std::memcmp(drive.get(), copy, offset) != 0)
            fail("the drive is not the copy's start");
    }
    const size_t restLength = std::strlen(rest);
    size_t at = 0;
    struct {
        const char *field;
        const char *what;
    } pieces[] = {
        {directory.get(), "directory"}, {name.get(), "name"}, {extension.get(), "extension"}};
    for (const auto &p : pieces) {
        const size_t len = textLength(p.field, PATH_PIECE_SIZE);
        if (len == PATH_PIECE_SIZE) {
            // A full field: its piece went on; the last byte may be a space
            // left where a double-byte character was cut.
            if (at + 255 > restLength || std::memcmp(p.field, rest + at, 255) != 0)
                fail(p.what);
            return 0;
        }
        if (at + len > restLength || std::memcmp(p.field, rest + at, len) != 0)
            fail(p.what);
        at += len;
    }
    if (at != restLength)
        fail("the pieces do not cover the copy");

    const size_t dirLength = std::strlen(directory.get());
    if (dirLength && directory[dirLength - 1] != '\\' && directory[dirLength - 1] != '/')
        fail("the directory does not end in a separator");
    if (extension[0] && extension[0] != '.')
        fail("the extension does not begin with '.'");
    if (StrFindChar(name.get(), '\\') || StrFindChar(name.get(), '/'))
        fail("a separator in the name");
    if (StrFindChar(extension.get(), '\\') || StrFindChar(extension.get(), '/'))
        fail("a separator in the extension");
    if (extension[0] && StrFindChar(extension.get() + 1, '.'))
        fail("the extension does not begin at the last '.'");
    return 0;
}
