// SPDX-License-Identifier: MIT
// Any bytes as a profile file.  The read-only checker's verdict is the
// store's, and it leaves the file as it was.  The host either refuses the file -- with a
// code that says it is damaged, of a later version or past a limit -- and
// leaves it byte for byte as it was, or opens it; then what it reads is saved
// back intact: closing changes nothing a reopen can see, and after a write
// and a deletion a reopen shows exactly the content with those two applied,
// in the same order.
#include "fuzz_scratch.h"

#include <vorncd/host.h>
#include <vorncd/host_control.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;
using Content = std::vector<std::pair<std::string, Keys>>;

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "profile_reader_fuzz: %s\n", what);
        std::abort();
    }
}

std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> splitList(const std::string &list) {
    std::vector<std::string> names;
    size_t at = 0;
    while (at < list.size() && list[at]) {
        const size_t end = list.find('\0', at);
        check(end != std::string::npos, "a list name without its NUL");
        names.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    check(at + 1 == list.size(), "a list not ended by exactly one empty name");
    return names;
}

std::string queryAll(uint32_t h, const char *app, const char *key) {
    uint32_t size = 0;
    check(PrfQueryProfileSize(h, app, key, &size) != 0, "a listed name has no size");
    std::string out(size, '\0');
    uint32_t length = size;
    check(PrfQueryProfileData(h, app, key, out.data(), &length) != 0 && length == size,
          "a query does not give what its size said");
    return out;
}

Content readContent(uint32_t h) {
    Content c;
    for (const std::string &app : splitList(queryAll(h, nullptr, nullptr))) {
        Keys keys;
        for (const std::string &key : splitList(queryAll(h, app.c_str(), nullptr)))
            keys.emplace_back(key, queryAll(h, app.c_str(), key.c_str()));
        check(!keys.empty(), "an application without keys is listed");
        c.emplace_back(app, std::move(keys));
    }
    return c;
}

using Scratch = fuzzing::ScratchFile;

uint32_t reopen(const Scratch &s) {
    uint32_t h = PrfOpenProfile(s.anchor, s.file.c_str());
    check(h != 0, "a profile the host saved does not open again");
    return h;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Scratch s("FUZZ.INI");
    const std::string input(reinterpret_cast<const char *>(data), size);
    check(s.put(data, size), "cannot write the input");
    // The read-only checker must give the store's verdict and change nothing.
    HostProfileCheck report{};
    check(HostCheckProfile(s.file.c_str(), &report, sizeof report) == NO_ERROR,
          "the checker could not read the file");
    check(readAll(s.file) == input, "the checker changed the file");
    uint32_t h = PrfOpenProfile(s.anchor, s.file.c_str());
    check((h != 0) == (report.verdict == NO_ERROR), "the checker's verdict is not the store's");
    if (!h) {
        const uint32_t code = WinGetLastError(0);
        check(code == report.verdict, "the checker gives another reason than the store");
        check(code == ERROR_PROFILE_CORRUPT || code == ERROR_PROFILE_VERSION ||
                  code == ERROR_PROFILE_LIMIT,
              "refused for a reason other than the file's content");
        check(readAll(s.file) == input, "a refused file was changed");
        check(HostTestOutstanding(HOST_KIND_PROFILE) == 0, "a refused open kept a handle");
        return 0;
    }
    Content content = readContent(h);
    check(PrfCloseProfile(h) != 0, "close failed");
    // Only what a cut-short creation leaves (no header yet, as the checker
    // reports it) is started afresh: it reads as empty and gets a header.  A
    // version 1 file is rewritten in the current version; what it holds is
    // compared after the reopen below.  Any other file is left as it was.
    if (report.version == 0)
        check(content.empty(), "an unfinished creation reads as holding something");
    else if (report.version != 1)
        check(readAll(s.file) == input, "opening and closing changed a file with a header");

    h = reopen(s);
    check(readContent(h) == content, "reopening shows other content");

    // A write and a deletion, applied to the model as the host must apply them.
    static const std::string value = "fuzz value";
    check(PrfWriteProfileData(h, "FUZZAPP", "FUZZKEY", value.data(), uint32_t(value.size())) != 0,
          "a write into an opened profile failed");
    auto app = content.begin();
    for (; app != content.end() && app->first != "FUZZAPP"; ++app) {
    }
    if (app == content.end()) {
        content.push_back({"FUZZAPP", {}});
        app = content.end() - 1;
    }
    auto key = app->second.begin();
    for (; key != app->second.end() && key->first != "FUZZKEY"; ++key) {
    }
    if (key == app->second.end())
        app->second.emplace_back("FUZZKEY", value);
    else
        key->second = value;
    const std::string victimApp = content.front().first,
                      victimKey = content.front().second.front().first;
    check(PrfWriteProfileData(h, victimApp.c_str(), victimKey.c_str(), nullptr, 0) != 0,
          "deleting a key failed");
    content.front().second.erase(content.front().second.begin());
    if (content.front().second.empty())
        content.erase(content.begin());
    check(readContent(h) == content, "the handle that wrote shows other content");
    check(PrfCloseProfile(h) != 0, "close after writing failed");

    h = reopen(s);
    check(readContent(h) == content, "after a write and a deletion, a reopen shows other content");
    check(PrfCloseProfile(h) != 0, "close failed");
    check(HostTestOutstanding(HOST_KIND_PROFILE) == 0, "a handle was kept");
    return 0;
}
