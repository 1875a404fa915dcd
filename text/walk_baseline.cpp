// SPDX-License-Identifier: MIT
// The vector walks built for the baseline instruction set: SSE2 on x86, the
// compiler's generic vectors elsewhere.
#include "internal/walk_kernels.h"

namespace text {

const Walks kBaselineWalks = kWalks;

} // namespace text
