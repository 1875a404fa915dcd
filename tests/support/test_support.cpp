// SPDX-License-Identifier: MIT
#include "test_support.h"

#include <vorncd/host_control.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace vorntest {

TempDir::TempDir() {
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vorncd-test-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

bool fileExists(const std::string &path) { return std::filesystem::exists(path); }

uint32_t forEachInjectedFault(const std::function<void(uint32_t n)> &attempt,
                              const std::function<void(uint32_t n, bool injected)> &check,
                              const char *call) {
    uint32_t faulted = 0;
    for (uint32_t n = 1;; ++n) {
        HostTestReset();
        HostTestFailCall(call, n, 0, 0);
        attempt(n);
        const bool injected = HostTestInjected() != 0;
        HostTestReset();
        check(n, injected);
        if (!injected)
            return faulted;
        ++faulted;
    }
}

std::string programDir() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

} // namespace vorntest
