// SPDX-License-Identifier: MIT
// vorncd table: the drive table a module carries, decoded, or written as
// the text that vorncd-tablec compiles (table_text.h).
#include "commands.h"

#include "module.h"
#include "output.h"
#include "table_text.h"

#include <iostream>

namespace cli {

int runTable(const Args &args) {
    LoadedModule module;
    std::string why;
    Table table;
    uint32_t size = 0;
    if (!loadTable(args, module, table, size, why))
        return fail(why);
    if (args.text) {
        std::cout << tableText(table);
        return kExitOk;
    }
    if (args.json) {
        JsonWriter json(std::cout);
        json.object().key("format").number(1).key("module").string(displayPath(module.path));
        json.key("version").string(table.version).key("size").number(size);
        json.key("count").number(table.models.size());
        writeModelsJson(json.key("models"), table.models);
        json.end();
        return kExitOk;
    }
    std::cout << "module   " << module.path << "\n"
              << "version  " << quoted(table.version) << "\n"
              << "size     " << size << " bytes\n"
              << "models   " << table.models.size() << "\n";
    if (!table.models.empty()) {
        std::cout << "\n";
        printModelsText(std::cout, table.models);
    }
    return kExitOk;
}

} // namespace cli
