/* SPDX-License-Identifier: MIT */
// Memory for texts placed against pages that cannot be read, for the tests
// of the walks that load whole blocks, and a fixture that runs a test under
// the baseline walks (parameter true) and under the AVX2 ones (false).
#pragma once

#include "text/internal/text_internal.h"
#include <vorncd/str.h>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace textguard {

// Two pages of readable memory between two that are not.
class Guarded {
  public:
    Guarded() {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        base_ = static_cast<char *>(
            mmap(nullptr, 4 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base_ == MAP_FAILED) {
            base_ = nullptr;
            return;
        }
        mprotect(base_, page_, PROT_NONE);
        mprotect(base_ + 3 * page_, page_, PROT_NONE);
    }
    ~Guarded() {
        if (base_)
            munmap(base_, 4 * page_);
    }
    Guarded(const Guarded &) = delete;
    Guarded &operator=(const Guarded &) = delete;
    bool ok() const { return base_ != nullptr; }
    // `bytes` placed so that its last byte is the last readable one.
    char *atEnd(const std::string &bytes) {
        std::memset(base_ + page_, 'G', 2 * page_);
        char *p = base_ + 3 * page_ - bytes.size();
        std::memcpy(p, bytes.data(), bytes.size());
        return p;
    }
    // `bytes` placed right after the first guard page.
    char *atStart(const std::string &bytes) {
        std::memset(base_ + page_, 'G', 2 * page_);
        std::memcpy(base_ + page_, bytes.data(), bytes.size());
        return base_ + page_;
    }
    // The first byte of the page after the readable two, which cannot be read.
    const char *unreadable() const { return base_ + 3 * page_; }

  private:
    size_t page_ = 0;
    char *base_ = nullptr;
};

class BothWalks : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (!GetParam() && !__builtin_cpu_supports("avx2"))
            GTEST_SKIP() << "no AVX2 on this processor";
        text::useBaselineWalks(GetParam());
    }
    void TearDown() override {
        text::useBaselineWalks(false);
        std::memset(&DefaultCpContext, 0, sizeof DefaultCpContext);
    }
};

inline std::string walksName(const ::testing::TestParamInfo<bool> &info) {
    return info.param ? "baseline" : "avx2";
}

} // namespace textguard
