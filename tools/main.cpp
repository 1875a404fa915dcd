// SPDX-License-Identifier: MIT
// vorncd: installs a module's drive table into a drive profile and shows,
// checks and edits profiles.  This file parses the command line, prints the
// help of the tool and of each command, and dispatches; each command lives in
// a file of its own.
#include "commands.h"

#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace {

enum Option : unsigned {
    kModule = 1,
    kJson = 2,
    kRaw = 4,
    kHex = 8,
    kFrom = 16,
    kWait = 32,
    kSysfs = 64,
    kText = 128,
    kTable = 256,
};

// One option: the help lists it and the parser reads it from this row
// alone.  An option with a value takes it as "NAME VALUE" or "NAME=VALUE".
struct OptionSpec {
    unsigned bit;
    const char *name;
    const char *value; // what the help calls its value; null for an option without one
    const char *help;
    const char *bad; // the usage message for a missing or unusable value
    // Stores the option (and its value) in the arguments; false for a value
    // it cannot use.
    bool (*store)(cli::Args &args, const std::string &value);
};

// Every option a command can take, in the order help lists them.
constexpr OptionSpec kOptions[] = {
    {kModule, "--module", "PATH",
     "the module to load (default: the libvorncd.so of this installation)", "--module needs a path",
     [](cli::Args &a, const std::string &v) { return a.module = v, true; }},
    {kTable, "--table", "FILE",
     "a drive table written as text (the format vorncd-tablec compiles),\n"
     "                  instead of the module's",
     "--table needs a file", [](cli::Args &a, const std::string &v) { return a.table = v, true; }},
    {kJson, "--json", nullptr, "print JSON instead of text", nullptr,
     [](cli::Args &a, const std::string &) { return a.json = true; }},
    {kRaw, "--raw", nullptr, "get: write the value's bytes as they are", nullptr,
     [](cli::Args &a, const std::string &) { return a.raw = true; }},
    {kHex, "--hex", nullptr, "get: print the value in hex; set: VALUE is given in hex", nullptr,
     [](cli::Args &a, const std::string &) { return a.hex = true; }},
    {kFrom, "--from", "FILE", "set: the value is the content of FILE (- for standard input)",
     "--from needs a file", [](cli::Args &a, const std::string &v) { return a.from = v, true; }},
    {kWait, "--wait", "SECONDS",
     "wait at most this long for a lock another process holds (default 10;\n"
     "                  0: fail at once)",
     "--wait needs a number of seconds",
     [](cli::Args &a, const std::string &v) { return cli::parseSeconds(v, a.waitMs); }},
    {kText, "--text", nullptr, "table: print the table in the text format vorncd-tablec compiles",
     nullptr, [](cli::Args &a, const std::string &) { return a.text = true; }},
    {kSysfs, "--sysfs", "DIR", "drives: read the devices under DIR instead of /sys",
     "--sysfs needs a directory",
     [](cli::Args &a, const std::string &v) { return a.sysfs = v, true; }},
};

// The option as help lists it: its name, and its value's.
std::string optionTitle(const OptionSpec &o) {
    return o.value ? std::string(o.name) + " " + o.value : std::string(o.name);
}

struct CommandSpec {
    const char *name;
    const char *synopsis; // after "vorncd "
    const char *summary;  // what it does, lines of at most 76 columns
    // Both ends are allowed, and the command name is not counted. The range 3 to 4 of set covers
    // both its forms: three operands with --from, four with VALUE.
    size_t minOperands, maxOperands;
    unsigned options;
    // Called only once the options and the operand count have passed the checks in run().
    int (*run)(const cli::Args &);
};

constexpr CommandSpec kCommands[] = {
    {"install", "install [DIR] [--module PATH | --table FILE] [--wait SECONDS]",
     "merge the module's drive table into DIR's profile (DIR\\VORNCD.INI;\n"
     "DIR defaults to the current directory)",
     0, 1, kModule | kTable | kWait, cli::runInstall},
    {"diff", "diff [DIR] [--module PATH | --table FILE] [--json]",
     "what an install would do to DIR's profile, model by model, writing\n"
     "nothing; exit 0 when it would change nothing, 1 when it would",
     0, 1, kModule | kTable | kJson | kWait, cli::runDiff},
    {"drives", "drives [DIR] [--module PATH | --table FILE] [--sysfs DIR] [--json]",
     "the optical drives this system reports and the entry each one gets:\n"
     "DIR's profile's (and how the table's differs), or the table's; exit\n"
     "0 when every drive has one, 1 when one has none",
     0, 1, kModule | kTable | kJson | kWait | kSysfs, cli::runDrives},
    {"show", "show [DIR|FILE] [--json]", "the profile's stamp and every model in it", 0, 1,
     kJson | kWait, cli::runShow},
    {"lookup", "lookup DIR|FILE VENDOR PRODUCT [--json]",
     "one model's record; VENDOR and PRODUCT as the drive reports them,\n"
     "filled up with spaces to 8 and 16",
     3, 3, kJson | kWait, cli::runLookup},
    {"table", "table [--module PATH | --table FILE] [--json|--text]",
     "the drive table a module carries, decoded, or as text to compile", 0, 0,
     kModule | kTable | kJson | kText, cli::runTable},
    {"check", "check FILE|DIR [--json]",
     "whether the file is a valid profile, and its figures; opens nothing\n"
     "for writing; exit 0 valid, 1 not",
     1, 1, kJson | kWait, cli::runCheck},
    {"get", "get FILE APP KEY [--raw|--hex|--json]", "one value of a profile", 3, 3,
     kJson | kRaw | kHex | kWait, cli::runGet},
    {"set", "set FILE APP KEY VALUE [--hex] | set FILE APP KEY --from FILE",
     "store one value (the profile is created when it does not exist)", 3, 4, kHex | kFrom | kWait,
     cli::runSet},
    {"delete", "delete FILE APP [KEY]", "delete a key, or an application with all its keys", 2, 3,
     kWait, cli::runDelete},
    {"list", "list FILE [APP] [--json]",
     "the applications of a profile, or the keys of one application", 1, 2, kJson | kWait,
     cli::runList},
    {"export", "export FILE", "the whole profile as text on standard output (format in vorncd(1))",
     1, 1, kWait, cli::runExport},
    {"import", "import FILE",
     "store the values of an export read from standard input; a syntax\n"
     "error writes nothing",
     1, 1, kWait, cli::runImport},
    {"compact", "compact FILE",
     "rewrite the profile with its live values only, now; bytes before\n"
     "and after",
     1, 1, kWait, cli::runCompact},
};

// Matches the whole name exactly, with no abbreviations. The pointer refers into the constant
// table and stays valid; null means there is no such command.
const CommandSpec *findCommand(std::string_view name) {
    for (const CommandSpec &c : kCommands)
        if (name == c.name)
            return &c;
    return nullptr;
}

// Prints `text` with `indent` spaces before every line but the first.
void printIndented(const char *text, int indent) {
    for (const char *p = text; *p; ++p) {
        std::fputc(*p, stdout);
        // An empty string padded to `indent` columns gives the spaces; with 0 nothing is added.
        if (*p == '\n')
            std::printf("%*s", indent, "");
    }
    std::fputc('\n', stdout);
}

void printOptions(unsigned options, bool common) {
    std::printf("\noptions:\n");
    for (const OptionSpec &o : kOptions)
        if (options & o.bit)
            std::printf("  %-15s %s\n", optionTitle(o).c_str(), o.help);
    if (common) {
        std::printf("  %-15s %s\n", "--help", "print this help");
        std::printf("  %-15s %s\n", "--version", "print the version");
    } else {
        std::printf("  %-15s %s\n", "--help", "print this help");
    }
}

void printHelp() {
    std::printf("usage: vorncd <command> [arguments]\n"
                "       vorncd help <command>\n\ncommands:\n");
    for (const CommandSpec &c : kCommands) {
        std::printf("  %s\n      ", c.synopsis);
        printIndented(c.summary, 6);
    }
    unsigned all = 0;
    for (const OptionSpec &o : kOptions)
        all |= o.bit;
    printOptions(all, true);
    std::printf("\nexit status: 0 success, 1 failure, 2 usage error or trouble (output not\n"
                "written, a lock still held by another process, a profile not made durable)\n");
}

void printCommandHelp(const CommandSpec &c) {
    std::printf("usage: vorncd %s\n\n", c.synopsis);
    printIndented(c.summary, 0);
    printOptions(c.options, false);
}

// Returns the status so that a caller can report and leave in one statement.
int usage(const std::string &message) {
    std::fprintf(stderr, "vorncd: %s (see vorncd --help)\n", cli::oneLine(message).c_str());
    return cli::kExitUsage;
}

// An option with a value: "--name VALUE" or "--name=VALUE".  Answers 1 when
// `arg` is the option (with `value` set), 0 when it is not, -1 when the value
// is missing.
int valueOption(std::string_view name, std::string_view arg, int argc, char **argv, int &i,
                std::string &value) {
    if (arg == name) {
        if (i + 1 >= argc)
            return -1;
        // Takes the next argument whatever it looks like, even one starting with '-', and advances
        // the caller's index so that the loop does not read it again as an operand.
        value = argv[++i];
    } else if (arg.size() > name.size() && arg.substr(0, name.size()) == name &&
               arg[name.size()] == '=') {
        // For "--module=/a/b" the name has 8 bytes, so the value starts at byte 9. An argument
        // such as "--modules" fails the test for '=' and ends up as an unknown option.
        value = arg.substr(name.size() + 1);
    } else {
        return 0;
    }
    // An empty value counts as missing in both forms, so "--from=" is an error.
    return value.empty() ? -1 : 1;
}

// Reads the option at argv[i] by its row of kOptions into `args`, adding
// its bit to `given` (and moving `i` past a separate value).  Answers 0, or
// the usage error's exit code after saying why.
int readOption(std::string_view arg, int argc, char **argv, int &i, cli::Args &args,
               unsigned &given) {
    for (const OptionSpec &o : kOptions) {
        std::string value;
        if (!o.value) {
            if (arg != o.name)
                continue;
        } else if (int found = valueOption(o.name, arg, argc, argv, i, value)) {
            if (found < 0)
                return usage(o.bad);
        } else {
            continue;
        }
        if (!o.store(args, value))
            return usage(o.bad);
        given |= o.bit;
        return 0;
    }
    return usage("unknown option '" + std::string(arg) + "'");
}

int run(int argc, char **argv) {
    cli::Args args;
    unsigned given = 0;
    bool optionsEnd = false, help = false, version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionsEnd || arg.empty() || arg[0] != '-' || arg == "-") {
            if (args.command.empty())
                args.command = arg;
            else
                args.operands.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnd = true;
        } else if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--version" || arg == "-V") {
            // Alone on the line: anything beside it was meant for something.
            if (argc != 2)
                return usage("--version takes no other arguments");
            version = true;
        } else if (int rc = readOption(arg, argc, argv, i, args, given)) {
            return rc;
        }
    }
    if (version) {
        std::printf("vorncd %s\n", VORNCD_VERSION);
        return cli::kExitOk;
    }
    // "help COMMAND" and "COMMAND --help" are one request and take the same
    // operands: the command, and nothing after it.
    if (args.command == "help" || help) {
        const bool named = args.command == "help";
        if (args.operands.size() > (named ? 1 : 0))
            return usage("help takes one command");
    }
    if (args.command == "help") {
        if (args.operands.empty()) {
            printHelp();
            return cli::kExitOk;
        }
        const CommandSpec *c = findCommand(args.operands[0]);
        if (!c)
            return usage("unknown command '" + args.operands[0] + "'");
        printCommandHelp(*c);
        return cli::kExitOk;
    }
    if (args.command.empty()) {
        if (help) {
            printHelp();
            return cli::kExitOk;
        }
        return usage("no command given");
    }
    const CommandSpec *c = findCommand(args.command);
    if (!c)
        return usage("unknown command '" + args.command + "'");
    if (help) {
        printCommandHelp(*c);
        return cli::kExitOk;
    }
    for (const OptionSpec &o : kOptions)
        if ((given & o.bit) && !(c->options & o.bit))
            return usage(args.command + " takes no " + o.name);
    if (args.raw + args.hex + args.json > 1)
        return usage("--raw, --hex and --json exclude each other");
    if (args.text && args.json)
        return usage("--text and --json exclude each other");
    if ((given & kModule) && (given & kTable))
        return usage("--module and --table exclude each other");
    if (args.operands.size() < c->minOperands)
        return usage(args.command + " needs " +
                     (c->minOperands < c->maxOperands ? "at least " : "") +
                     cli::counted(c->minOperands, "argument", "arguments"));
    if (args.operands.size() > c->maxOperands)
        return usage("too many arguments for " + args.command);
    if (c->options & kWait) {
        if (!cli::boundWaits(args.waitMs))
            return cli::fail("the waits for locks cannot be bounded here");
        const int status = c->run(args);
        // A lock that another process held past the bound made the command
        // fail; that is trouble, not an answer.
        return status != cli::kExitOk && cli::gaveUpWaiting() ? int(cli::kExitTrouble) : status;
    }
    return c->run(args);
}

// Opens /dev/null on each of descriptors 0, 1 and 2 that the tool was
// started without (`vorncd export P >&-`, a daemon's child): a closed one
// would be the next file the tool opens, and what it prints there would land
// in that file.  False when /dev/null cannot be opened.
bool openStandardStreams() {
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free descriptor is `fd` itself: those below it are open.
        const int null = open("/dev/null", O_RDWR);
        if (null < 0)
            return false;
        if (null != fd) {
            const bool placed = dup2(null, fd) == fd;
            close(null);
            if (!placed)
                return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (!openStandardStreams())
        return cli::fail("cannot open /dev/null for a closed standard stream");
    const int status = run(argc, argv);
    // Output that did not reach its file (a full disk, a closed pipe) is a
    // failure of its own, whatever the command answered: 1 is an answer for
    // some commands (diff: an install would change something).
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return cli::outputLost();
    return status;
}
