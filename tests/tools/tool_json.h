/* SPDX-License-Identifier: MIT */
// A run's --json output, for the tests that read it.
#pragma once

#include "run_tool.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vorntest {

// The run's standard output parsed, once its status was checked to be
// `status`; malformed output throws, which fails the test.
inline nlohmann::json parseOutput(const ToolRun &run, int status = 0) {
    EXPECT_EQ(run.status, status) << describe(run);
    return nlohmann::json::parse(run.out);
}

} // namespace vorntest
