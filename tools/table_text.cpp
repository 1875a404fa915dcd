// SPDX-License-Identifier: MIT
// A table as the compiler's text; see table_text.h.
//
// Strings are written with quoted()'s escapes, which are the compiler's:
// \" and \\, and \xNN for every byte outside printable ASCII.  A shape is
// named by its number of levels (L16), with a letter after it for the second
// and later shapes of the same count (L16b), and shapes are defined in the
// order of their first use.
#include "table_text.h"

#include "output.h"

#include <map>

namespace cli {

namespace {

std::string shapeName(size_t count, size_t nth) {
    std::string name = "L";
    name += std::to_string(count);
    // a, b, ... z, then za, zb, ...: a name never ends in a digit after the
    // first of its count, so no two shapes can share one.
    if (nth > 0) {
        size_t n = nth;
        while (n > 25) {
            name += 'z';
            n -= 25;
        }
        name += char('a' + n);
    }
    return name;
}

} // namespace

std::string tableText(const Table &table) {
    std::map<std::vector<uint16_t>, std::string> names;
    std::map<size_t, size_t> perCount;
    std::string shapes;
    for (const Model &m : table.models) {
        if (names.count(m.levels))
            continue;
        const std::string name = shapeName(m.levels.size(), perCount[m.levels.size()]++);
        names[m.levels] = name;
        shapes += "levels " + name;
        for (size_t i = 0; i < m.levels.size(); ++i)
            shapes += (i && i % 10 == 0 ? "\n      " : " ") + std::to_string(m.levels[i]);
        shapes += "\n";
    }
    std::string out = "# A drive table as vorncd table --text writes it; vorncd-tablec compile\n"
                      "# reads it back (format: docs/drive-table.md).\n"
                      "version " +
                      quoted(table.version) + "\n";
    if (!shapes.empty())
        out += "\n" + shapes;
    const std::string *driver = nullptr;
    for (const Model &m : table.models) {
        if (!driver || *driver != m.driver) {
            out += "\ndriver " + quoted(m.driver) + "\n";
            driver = &m.driver;
        }
        out += "drive " + quoted(m.vendor) + " " + quoted(m.product) + " " +
               std::to_string(m.version) + " " + hex32(m.flagsA) + " " + hex32(m.flagsB) + " " +
               hex32(m.flagsC) + " " + names[m.levels] + "\n";
    }
    return out;
}

} // namespace cli
