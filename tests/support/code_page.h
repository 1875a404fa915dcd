/* SPDX-License-Identifier: MIT */
// The process's default context under code page 932, for tests of the Str*
// entry points and of what is built on them (path splitting, unique files):
// entered through the host's test control, left as the library loads it.
#pragma once

#include <vorncd/host_control.h>
#include <vorncd/str.h>

#include <gtest/gtest.h>

#include <cstring>

namespace vorntest {

// Sets the host's code page to 932 and initialises DefaultCpContext from it;
// whether StrInitContext answered that context and made it double-byte.
inline ::testing::AssertionResult enterCodePage932() {
    HostTestSetCodePage(932);
    if (StrInitContext() != &DefaultCpContext)
        return ::testing::AssertionFailure() << "StrInitContext answered another context";
    if (DefaultCpContext.dbcs == 0)
        return ::testing::AssertionFailure() << "code page 932 gave no lead bytes";
    return ::testing::AssertionSuccess();
}

// DefaultCpContext all-zero again, and the host back on the locale's page.
inline void leaveCodePage932() {
    std::memset(&DefaultCpContext, 0, sizeof DefaultCpContext);
    HostTestSetCodePage(0);
}

} // namespace vorntest
