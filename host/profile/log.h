/* SPDX-License-Identifier: MIT */
// Reading a profile log: the header check and the replay of records into an
// index, and where a torn record at the end begins.
#pragma once

#include "format.h"
#include "index.h"

#include <cstdint>

namespace host::profile {

// Applies one decoded record to the index; with `inPlace` the record's bytes
// stay where they are for as long as the index refers to them.
void applyRecord(Index &ix, const Record &r, bool inPlace = false);

// What else a replay saw, for the store.
struct ReplayInfo {
    uint32_t headerSize = 0;    // from 0: kHeaderSizeV1 or kHeaderSize; 0 for no header yet
    uint32_t notices = 0;       // records of kind 4 (replaced) among those replayed
    unsigned char lastByte = 0; // the byte before validEnd, when the replay passed any
};

// Replays the bytes [from, size) of the file open on `fd` into `ix`; `from` is
// 0 (the header is checked, an unwritten one counts as an empty profile) or
// the end of a record already replayed.  On success `validEnd` is where the
// last whole record ends: `size`, or less when a torn record follows.
// ERROR_PROFILE_CORRUPT for a record that fails a check anywhere but at the
// end, ERROR_PROFILE_VERSION for a later format, ERROR_READ_FAULT when the
// file cannot be read.  `ix` may hold part of the replay after a failure, and
// `validEnd` is then where the replay stopped: for ERROR_PROFILE_CORRUPT the
// offset of the damaged record (0 for a bad header).  With `view` (a mapping
// of the whole file, at least `size` bytes of it backed) the bytes are read
// there and the index refers to them in place.
uint32_t replayLog(int fd, uint64_t from, uint64_t size, Index &ix, uint64_t &validEnd,
                   ReplayInfo *info = nullptr, const unsigned char *view = nullptr);

} // namespace host::profile
