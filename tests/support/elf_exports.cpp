// SPDX-License-Identifier: MIT
// Reading a shared object's dynamic symbol table and a header's declarations;
// see elf_exports.h.
#include "elf_exports.h"

#include "test_support.h"

#include <cstring>
#include <elf.h>
#include <regex>
#include <vector>

namespace vorntest {

// Two independent readers produce sets of names that a test can compare. dynamicExports copies ELF
// structures out of a file image held in memory and sorts the symbols it finds; declaredFunctions
// reduces a header to plain declarations and searches them with a regular expression. A file that
// is too short, is not 64-bit ELF or has no dynamic symbol table leaves read false and both sets
// empty.
DynamicExports dynamicExports(const std::string &path) {
    DynamicExports out;
    const std::string image = readFile(path);
    Elf64_Ehdr eh;
    if (image.size() < sizeof eh)
        return out;
    std::memcpy(&eh, image.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_shoff + uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr) > image.size())
        return out;
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    std::memcpy(sections.data(), image.data() + eh.e_shoff, eh.e_shnum * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr &sh : sections) {
        if (sh.sh_type != SHT_DYNSYM || sh.sh_link >= sections.size())
            continue;
        out.read = true;
        const Elf64_Shdr &strtab = sections[sh.sh_link];
        for (size_t at = 0; at + sizeof(Elf64_Sym) <= sh.sh_size; at += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            std::memcpy(&sym, image.data() + sh.sh_offset + at, sizeof sym);
            // Undefined symbols are imports, and local ones cannot be linked against from outside.
            if (sym.st_shndx == SHN_UNDEF || ELF64_ST_BIND(sym.st_info) == STB_LOCAL)
                continue;
            const std::string name = image.data() + strtab.sh_offset + sym.st_name;
            (sym.st_shndx == SHN_ABS ? out.nodes : out.defined).insert(name);
        }
    }
    return out;
}

std::set<std::string> declaredFunctions(const std::string &path, const std::string &marker) {
    std::string text = readFile(path);
    text = std::regex_replace(text, std::regex(R"(/\*[\s\S]*?\*/|//[^\n]*)"), " ");
    text = std::regex_replace(text, std::regex(R"((^|\n)[ \t]*#[^\n]*)"), "\n");
    std::set<std::string> names;
    // Excluding ; and braces keeps a match within one declaration, and the lazy repeat takes the
    // first name before a parenthesis: with the marker HOST_API, "HOST_API int f(int a)" gives f.
    const std::regex declaration("\\b" + marker + R"(\s[^;{}]*?\b(\w+)\s*\()");
    for (std::sregex_iterator it(text.begin(), text.end(), declaration), end; it != end; ++it)
        names.insert((*it)[1]);
    return names;
}

} // namespace vorntest
