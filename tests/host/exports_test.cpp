// SPDX-License-Identifier: MIT
// libvornhost.so's dynamic symbol table against the public host headers:
// every function they declare is exported, under the one version node, and
// nothing else is.  A call added to a header without the version script (or
// an internal function that escapes it) fails here.
#include "elf_exports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace {

TEST(HostExports, MatchTheHeaders) {
    std::set<std::string> declared;
    for (const auto &entry : std::filesystem::directory_iterator(VORNCD_INCLUDE_DIR)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("host", 0) == 0 && entry.path().extension() == ".h")
            declared.merge(vorntest::declaredFunctions(entry.path().string(), "HOST_API"));
    }
    // The headers' own shape: a parse that finds too little would pass
    // vacuously against a library that exports too little.
    ASSERT_TRUE(declared.count("DosOpen") && declared.count("PrfOpenProfile") &&
                declared.count("HostTestReset"))
        << declared.size() << " functions found in " << VORNCD_INCLUDE_DIR;

    const vorntest::DynamicExports exports = vorntest::dynamicExports(VORNHOST_LIBRARY);
    ASSERT_TRUE(exports.read) << VORNHOST_LIBRARY;
    std::set<std::string> missing, extra;
    for (const std::string &name : declared)
        if (!exports.defined.count(name))
            missing.insert(name);
    for (const std::string &name : exports.defined)
        if (!declared.count(name))
            extra.insert(name);
    EXPECT_EQ(missing, std::set<std::string>{}) << "declared in a host header, not exported";
    EXPECT_EQ(extra, std::set<std::string>{}) << "exported, declared in no host header";
    EXPECT_EQ(exports.nodes, std::set<std::string>{"VORNHOST_1"});
}

} // namespace
