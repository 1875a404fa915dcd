// SPDX-License-Identifier: MIT
// vorncd: installs a module's drive table into a drive profile and shows
// profiles and tables.  This file parses the command line and dispatches;
// each command lives in its own file.
#include "commands.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr const char *kHelp =
    "usage: vorncd <command> [arguments]\n"
    "\n"
    "commands:\n"
    "  install [DIR] [--module PATH]   merge the module's drive table into DIR's profile\n"
    "                                  (DIR\\VORNCD.INI; DIR defaults to the current directory)\n"
    "  show [DIR|FILE] [--json]        the profile's stamp and every model in it\n"
    "  lookup DIR|FILE VENDOR PRODUCT [--json]\n"
    "                                  one model's record; VENDOR and PRODUCT as the drive\n"
    "                                  reports them, filled up with spaces to 8 and 16\n"
    "  table [--module PATH] [--json]  the drive table a module carries, decoded\n"
    "\n"
    "options:\n"
    "  --module PATH   the module to load (default: the libvorncd.so of this installation)\n"
    "  --json          print JSON instead of text\n"
    "  --help          print this help\n"
    "  --version       print the version\n"
    "\n"
    "exit status: 0 success, 1 failure, 2 usage error\n";

int usage(const std::string &message) {
    std::fprintf(stderr, "vorncd: %s (see vorncd --help)\n", cli::oneLine(message).c_str());
    return cli::kExitUsage;
}

struct CommandSpec {
    const char *name;
    size_t minOperands, maxOperands;
    bool takesModule, takesJson;
    int (*run)(const cli::Args &);
};

constexpr CommandSpec kCommands[] = {
    {"install", 0, 1, true, false, cli::runInstall},
    {"show", 0, 1, false, true, cli::runShow},
    {"lookup", 3, 3, false, true, cli::runLookup},
    {"table", 0, 0, true, true, cli::runTable},
};

int run(int argc, char **argv) {
    cli::Args args;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionsEnd || arg.empty() || arg[0] != '-' || arg == "-") {
            if (args.command.empty())
                args.command = arg;
            else
                args.operands.emplace_back(arg);
        } else if (arg == "--") {
            optionsEnd = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return cli::kExitOk;
        } else if (arg == "--version" || arg == "-V") {
            std::printf("vorncd %s\n", VORNCD_VERSION);
            return cli::kExitOk;
        } else if (arg == "--json") {
            args.json = true;
        } else if (arg == "--module" || arg.substr(0, 9) == "--module=") {
            if (arg == "--module") {
                if (i + 1 >= argc)
                    return usage("--module needs a path");
                args.module = argv[++i];
            } else {
                args.module = arg.substr(9);
            }
            if (args.module.empty())
                return usage("--module needs a path");
        } else {
            return usage("unknown option '" + std::string(arg) + "'");
        }
    }
    if (args.command.empty())
        return usage("no command given");
    for (const CommandSpec &c : kCommands) {
        if (args.command != c.name)
            continue;
        if (args.json && !c.takesJson)
            return usage(args.command + " takes no --json");
        if (!args.module.empty() && !c.takesModule)
            return usage(args.command + " takes no --module");
        if (args.operands.size() < c.minOperands)
            return usage(args.command + " needs " + std::to_string(c.minOperands) + " arguments");
        if (args.operands.size() > c.maxOperands)
            return usage("too many arguments for " + args.command);
        return c.run(args);
    }
    return usage("unknown command '" + args.command + "'");
}

} // namespace

int main(int argc, char **argv) {
    const int status = run(argc, argv);
    // Output that did not reach its file (a full disk, a closed pipe) is a
    // failure, not a success with less to read.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return status == cli::kExitOk ? cli::fail("cannot write the output") : status;
    return status;
}
