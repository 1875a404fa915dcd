// SPDX-License-Identifier: MIT
// The notes of loaded modules: resources (owner "VORNRES") and the ordinal
// table (owner "VORNORD"), read from the PT_NOTE segments of the image.
//
// A resource note's descriptor is a 16-bit identifier, 16 reserved bits, a
// 32-bit size and the bytes; the size must fit in the descriptor.  The
// ordinal table is a run of 16-bit ordinal + NUL-terminated name pairs.
#include "notes.h"

#include <vorn/le.h>

#include <cstring>
#include <elf.h>
#include <functional>

namespace {

constexpr char kResourceOwner[] = "VORNRES";
constexpr char kOrdinalOwner[] = "VORNORD";

struct Note {
    const uint8_t *name;
    uint32_t nameSize;
    const uint8_t *desc;
    uint32_t descSize;
    uint32_t type;
};

struct Search {
    struct link_map *map;
    const std::function<bool(const Note &)> *visit; // true: stop
    bool stopped;
};

uint64_t roundUp(uint64_t n, uint64_t align) {
    return (n + align - 1) / align * align;
}

// Walks one PT_NOTE segment; true when `visit` asked to stop.
bool walkSegment(const uint8_t *start, uint64_t size, uint64_t align,
                 const std::function<bool(const Note &)> &visit) {
    uint64_t at = 0;
    while (at + 12 <= size) {
        Note n;
        n.nameSize = le::load32(start + at);
        n.descSize = le::load32(start + at + 4);
        n.type = le::load32(start + at + 8);
        // Name and descriptor each start on the segment's alignment (4, or 8
        // for the 8-aligned notes of 64-bit property segments).
        const uint64_t nameAt = at + 12;
        const uint64_t descAt = roundUp(nameAt + n.nameSize, align);
        const uint64_t next = roundUp(descAt + n.descSize, align);
        if (descAt > size || descAt + n.descSize > size)
            return false;
        n.name = start + nameAt;
        n.desc = start + descAt;
        if (visit(n))
            return true;
        at = next;
    }
    return false;
}

int visitObject(struct dl_phdr_info *info, size_t, void *data) {
    Search &s = *static_cast<Search *>(data);
    const char *name = info->dlpi_name ? info->dlpi_name : "";
    const char *wanted = s.map->l_name ? s.map->l_name : "";
    if (info->dlpi_addr != s.map->l_addr || std::strcmp(name, wanted) != 0)
        return 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE)
            continue;
        const auto *start = reinterpret_cast<const uint8_t *>(info->dlpi_addr + ph.p_vaddr);
        const uint64_t align = ph.p_align == 8 ? 8 : 4;
        if (walkSegment(start, ph.p_memsz, align, *s.visit)) {
            s.stopped = true;
            break;
        }
    }
    return 1; // this was the object; no need to look further
}

void forEachNote(struct link_map *map, const std::function<bool(const Note &)> &visit) {
    Search s{map, &visit, false};
    dl_iterate_phdr(visitObject, &s);
}

bool ownedBy(const Note &n, const char (&owner)[8]) {
    return n.nameSize == sizeof owner && std::memcmp(n.name, owner, sizeof owner) == 0;
}

} // namespace

namespace host {

bool findNoteResource(struct link_map *map, uint32_t type, uint32_t id, const uint8_t **bytes,
                      uint32_t *size) {
    bool found = false;
    forEachNote(map, [&](const Note &n) {
        if (n.type != type || !ownedBy(n, kResourceOwner) || n.descSize < 8)
            return false;
        if (le::load16(n.desc) != id || le::load32(n.desc + 4) > n.descSize - 8)
            return false;
        *bytes = n.desc + 8;
        *size = le::load32(n.desc + 4);
        found = true;
        return true;
    });
    return found;
}

bool findOrdinal(struct link_map *map, uint32_t ordinal, std::string &name) {
    bool found = false;
    forEachNote(map, [&](const Note &n) {
        if (!ownedBy(n, kOrdinalOwner))
            return false;
        uint32_t at = 0;
        while (n.descSize - at >= 3) {
            const uint32_t number = le::load16(n.desc + at);
            const auto *text = reinterpret_cast<const char *>(n.desc + at + 2);
            const void *nul = std::memchr(text, 0, n.descSize - at - 2);
            if (!nul)
                return false;
            const size_t length = size_t(static_cast<const char *>(nul) - text);
            if (number == ordinal) {
                name.assign(text, length);
                found = true;
                return true;
            }
            at += 2 + uint32_t(length) + 1;
        }
        return false;
    });
    return found;
}

} // namespace host
