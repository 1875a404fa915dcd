// SPDX-License-Identifier: MIT
// vorncd table: the drive table a module carries, decoded.
#include "commands.h"

#include "module.h"
#include "output.h"

#include <iostream>

namespace cli {

// Loads the chosen module, decodes its drive table and prints it as one JSON object or as a text
// summary followed by the model rows. Either failure ends the command before anything reaches
// standard output, and the module is freed on every return by its destructor.
int runTable(const Args &args) {
    LoadedModule module;
    std::string why;
    if (!loadModule(args.module, module, why))
        return fail(why);
    Table table;
    uint32_t size = 0;
    if (!readModuleTable(module.handle, table, size, why))
        return fail(module.path + ": " + why);
    if (args.json) {
        std::cout << "{\n  \"format\": 1,\n  \"module\": " << jsonString(displayPath(module.path))
                  << ",\n  \"version\": " << jsonString(table.version) << ",\n  \"size\": " << size
                  << ",\n  \"count\": " << table.models.size() << ",\n  \"models\": ";
        // Indent 2 matches the array's place as a member of the outer object, so each model's
        // brace lands at four spaces.
        printModelsJson(std::cout, table.models, 2);
        std::cout << "\n}\n";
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
