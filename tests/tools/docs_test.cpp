// SPDX-License-Identifier: MIT
// The host manual against the host itself: docs/host.md lists every result
// code with the name and sentence that HostResultName and HostResultText
// give, every call of the test control interface and every setting the host
// reads, so that the manual cannot fall behind the code unnoticed.
#include "test_support.h"
#include <vorncd/host.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>

namespace {

const std::string kSource = VORNCD_SOURCE_DIR;

std::string manual() {
    return vorntest::readFile(kSource + "/docs/host.md");
}

TEST(HostManual, ResultCodeTableIsTheHostsTable) {
    const std::string doc = manual();
    ASSERT_FALSE(doc.empty());
    // Rows of the form "| 2101 | `ERROR_PROFILE_CORRUPT` | The file is ... |".
    const std::regex row(R"(\n\| (\d+) \| `([A-Z_]+)` \| (.*) \|)");
    std::map<uint32_t, std::pair<std::string, std::string>> documented;
    for (auto it = std::sregex_iterator(doc.begin(), doc.end(), row); it != std::sregex_iterator();
         ++it)
        documented[uint32_t(std::stoul((*it)[1]))] = {(*it)[2], (*it)[3]};
    ASSERT_FALSE(documented.empty());

    for (uint32_t code = 0; code <= 0xFFFF; ++code) {
        const std::string name = HostResultName(code);
        auto it = documented.find(code);
        if (name == "unknown") {
            EXPECT_EQ(it, documented.end())
                << "docs/host.md lists " << code << ", the host does not";
            continue;
        }
        ASSERT_NE(it, documented.end()) << "docs/host.md lacks " << code << " " << name;
        EXPECT_EQ(it->second.first, name) << code;
        EXPECT_EQ(it->second.second, HostResultText(code)) << code;
    }
}

TEST(HostManual, EveryTestControlCallAndSettingIsDescribed) {
    const std::string doc = manual();
    const std::string header = vorntest::readFile(kSource + "/include/vorncd/host_control.h");
    const std::regex call(R"(HOST_API [^;(]*\b(HostTest\w+)\()");
    int calls = 0;
    for (auto it = std::sregex_iterator(header.begin(), header.end(), call);
         it != std::sregex_iterator(); ++it, ++calls)
        EXPECT_NE(doc.find("`" + (*it)[1].str() + "("), std::string::npos) << (*it)[1];
    EXPECT_GT(calls, 0);

    // Every VORNHOST_ name the host's sources read from the environment.
    const std::regex setting(R"(getenv\(\s*"(VORNHOST_[A-Z_]+))");
    std::set<std::string> settings;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(kSource + "/host")) {
        if (entry.path().extension() != ".cpp")
            continue;
        const std::string text = vorntest::readFile(entry.path().string());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), setting);
             it != std::sregex_iterator(); ++it)
            settings.insert((*it)[1]);
    }
    // The drive setting is read under a name built from its letter.
    settings.insert("VORNHOST_DRIVE_<letter>");
    for (const std::string &name : settings)
        EXPECT_NE(doc.find("`" + name + "`"), std::string::npos) << name;
}

} // namespace
