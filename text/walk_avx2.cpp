// SPDX-License-Identifier: MIT
// The vector walks built for AVX2 (this unit alone is compiled with -mavx2;
// walks() hands it out only where the processor has AVX2).
#if defined(__x86_64__) || defined(__i386__)
#include "internal/walk_kernels.h"

namespace text {

const Walks kAvx2Walks = kWalks;

} // namespace text
#endif
