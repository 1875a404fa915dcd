/* SPDX-License-Identifier: MIT */
// A fuzz target's input read front to back: bytes, and little-endian 16-bit
// words, with zeros once it is used up, so that every input is a whole
// stream of operations.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzzing {

struct Input {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    bool empty() const { return at >= size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    // The low byte first: the two reads are sequenced, so every compiler
    // reads a corpus file the same way.
    uint16_t word() {
        const uint16_t low = byte();
        return uint16_t(low | byte() << 8);
    }
};

} // namespace fuzzing
