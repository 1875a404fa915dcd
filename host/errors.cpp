// SPDX-License-Identifier: MIT
// The host's result codes: one table, a name and a sentence each.
#include <vorncd/host_base.h>

namespace {

// Turns a numeric host result code into constant text, either its symbolic name or a one-sentence
// description, through two functions with C linkage. Both use the same search over one constant
// table, so a code and its two strings are kept together in a single row. A code without a row
// still yields a printable string rather than null. Nothing here is allocated or modified, so the
// calls need no set-up, no order and no locking.
struct ResultEntry {
    uint32_t code;
    const char *name;
    const char *text;
};

// Rows may stand in any order because the search is linear. Each code needs just one row: the
// first match wins, so a second row for the same code would never be reached. Both strings must be
// non-null, since they are handed out unchecked.
constexpr ResultEntry kResults[] = {
    {NO_ERROR, "NO_ERROR", "The operation completed."},
    {ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND", "The file does not exist."},
    {ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND", "A directory of the path does not exist."},
    {ERROR_TOO_MANY_OPEN_FILES, "ERROR_TOO_MANY_OPEN_FILES", "No more files can be opened."},
    {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED", "Access is denied."},
    {ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE", "The handle is not open."},
    {ERROR_NOT_ENOUGH_MEMORY, "ERROR_NOT_ENOUGH_MEMORY", "There is not enough memory."},
    {ERROR_INVALID_DRIVE, "ERROR_INVALID_DRIVE", "The drive does not exist."},
    {ERROR_WRITE_FAULT, "ERROR_WRITE_FAULT", "The data could not be written."},
    {ERROR_READ_FAULT, "ERROR_READ_FAULT",
     "The data could not be read: a read failed, or another program cut the file short under an "
     "open handle."},
    {ERROR_SHARING_VIOLATION, "ERROR_SHARING_VIOLATION",
     "The file is held open by another handle that does not share it."},
    {ERROR_LOCK_VIOLATION, "ERROR_LOCK_VIOLATION", "A lock held elsewhere prevents the operation."},
    {ERROR_NOT_SUPPORTED, "ERROR_NOT_SUPPORTED", "The host does not provide this operation."},
    {ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER", "An argument is not valid."},
    {ERROR_OPEN_FAILED, "ERROR_OPEN_FAILED", "The file could not be opened as asked; it exists."},
    {ERROR_BUFFER_OVERFLOW, "ERROR_BUFFER_OVERFLOW", "The buffer is too small for the answer."},
    {ERROR_DISK_FULL, "ERROR_DISK_FULL", "There is no space left on the disk."},
    {ERROR_INVALID_NAME, "ERROR_INVALID_NAME", "The name is not valid."},
    {ERROR_INVALID_LEVEL, "ERROR_INVALID_LEVEL", "The information level is not supported."},
    {ERROR_MOD_NOT_FOUND, "ERROR_MOD_NOT_FOUND", "The module could not be found or loaded."},
    {ERROR_PROC_NOT_FOUND, "ERROR_PROC_NOT_FOUND", "The module does not export that procedure."},
    {ERROR_BUSY, "ERROR_BUSY",
     "The file is busy: another process held its lock for longer than this one would wait."},
    {ERROR_INVALID_ORDINAL, "ERROR_INVALID_ORDINAL", "The module has no entry with that ordinal."},
    {ERROR_INVALID_MODULETYPE, "ERROR_INVALID_MODULETYPE", "The file is not a loadable module."},
    {ERROR_FILENAME_EXCED_RANGE, "ERROR_FILENAME_EXCED_RANGE", "The name is too long."},
    {ERROR_INVALID_PROCID, "ERROR_INVALID_PROCID", "No running process with that id takes part."},
    {ERROR_INVALID_ADDRESS, "ERROR_INVALID_ADDRESS",
     "The address is not the base of a memory object."},
    {ERROR_RESOURCE_NOT_FOUND, "ERROR_RESOURCE_NOT_FOUND",
     "The module has no resource of that type and identifier."},
    {ERROR_LINK_LOOP, "ERROR_LINK_LOOP",
     "The path runs into a loop of symbolic links, or through too many of them."},
    {ERROR_LINK_DANGLING, "ERROR_LINK_DANGLING",
     "The path is a symbolic link to nothing; no file is created through a link."},
    {ERROR_PROFILE_CORRUPT, "ERROR_PROFILE_CORRUPT",
     "The file is not a valid profile; it was left as it is."},
    {ERROR_PROFILE_LIMIT, "ERROR_PROFILE_LIMIT",
     "A name, value or file size limit of the profile format was reached."},
    {ERROR_PROFILE_NO_ENTRY, "ERROR_PROFILE_NO_ENTRY",
     "The profile holds no such application or key."},
    {ERROR_PROFILE_VERSION, "ERROR_PROFILE_VERSION",
     "The profile was written in a format version this host does not read; it was left as it is."},
    {ERROR_SHARED_WINDOW, "ERROR_SHARED_WINDOW",
     "The shared-memory window could not be reserved in this process."},
    {ERROR_INJECTED, "ERROR_INJECTED", "A failure injected by the host's test interface."},
};

// The result points into the table itself, so it stays valid for the whole run and must not be
// freed. Null means that no row has the code, and both callers test for it before reading a field.
const ResultEntry *findResult(uint32_t code) {
    for (const ResultEntry &e : kResults)
        if (e.code == code)
            return &e;
    return nullptr;
}

} // namespace

// The string is a literal that the caller must neither free nor write to. Codes without a row all
// give the same "unknown", so a message that has to tell them apart must print the number too.
extern "C" const char *HostResultName(uint32_t code) {
    const ResultEntry *e = findResult(code);
    return e ? e->name : "unknown";
}

// Success has a row as well: NO_ERROR gives "The operation completed." and not the fallback
// sentence.
extern "C" const char *HostResultText(uint32_t code) {
    const ResultEntry *e = findResult(code);
    return e ? e->text : "An unknown host error.";
}
