// SPDX-License-Identifier: MIT
// Replaying a profile log.  The file is read in chunks, so that loading costs
// the index and one chunk, not a copy of the file.
//
// What counts as a torn record (the remains of an append that a crash cut
// short) and not as damage: bytes after the last whole record that are all
// zero, too few to hold a size, a record whose fixed fields are consistent but
// which runs past the end of the file, or a last record that ends at the end
// of the file (or before zeros only) but fails its CRC -- and in every case
// only when no intact record starts anywhere after the bad one's first byte,
// and, in a file with the header words that reaches its end word, only at or
// above that word: every append below it finished.  Anything else that fails
// a check is damage.
#include "log.h"

#include "host_internal.h"
#include "sys/syscalls.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace host::profile {
namespace {

constexpr size_t kChunk = 256 * 1024;

// A window of the file [start, start + data.size()) read with pread, or the
// whole file through a mapping of it.
struct Reader {
    int fd;
    uint64_t size; // where reading stops
    uint64_t start = 0;
    std::vector<unsigned char> data;
    const unsigned char *view = nullptr;
};

// Makes [at, at + length) available; at + length <= r.size.
uint32_t readSpan(Reader &r, uint64_t at, size_t length, const unsigned char *&out) {
    if (r.view) {
        out = r.view + at;
        return NO_ERROR;
    }
    if (at >= r.start && at + length <= r.start + r.data.size()) {
        out = r.data.data() + (at - r.start);
        return NO_ERROR;
    }
    const size_t want = size_t(std::min<uint64_t>(std::max(length, kChunk), r.size - at));
    r.data.resize(want);
    r.start = at;
    size_t got = 0;
    while (got < want) {
        ssize_t n = host::sys::pread(r.fd, r.data.data() + got, want - got, off_t(at + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) // a file shorter than it was said to be is a read fault too
            return ERROR_READ_FAULT;
        got += size_t(n);
    }
    out = r.data.data();
    return NO_ERROR;
}

// Whether [at, size) is nothing but zero bytes.
bool zeroTail(Reader &r, uint64_t at) {
    while (at < r.size) {
        const size_t n = size_t(std::min<uint64_t>(kChunk, r.size - at));
        const unsigned char *p;
        if (readSpan(r, at, n, p) != NO_ERROR)
            return false;
        if (std::any_of(p, p + n, [](unsigned char c) { return c != 0; }))
            return false;
        at += n;
    }
    return true;
}

// Whether the fixed fields of a record that runs past the end could have been
// written by an append: a known kind, the reserved byte zero, names within the
// limits and a size that they and the limits allow -- each judged as soon as
// its bytes are there, with what the fields before it tell: no append writes
// a kind that no writer writes, whatever bytes of it reached the file.
bool plausiblePrefix(const unsigned char *p, uint64_t available, uint32_t size) {
    if (size < kRecordOverhead || size > kMaxRecord)
        return false;
    if (available < 5)
        return true;
    const uint8_t kind = p[4];
    if (kind < kPutValue || kind > kReplaced || (kind == kReplaced && size != kRecordOverhead))
        return false;
    if (available < 6)
        return true;
    if (p[5] != 0)
        return false;
    if (available < 8)
        return true;
    const uint32_t app = le::load16(p + 6);
    if (kind == kReplaced)
        return app == 0 && (available < kRecordFixed || le::load16(p + 8) == 0);
    if (app == 0 || app > kMaxName || size < kRecordOverhead + app)
        return false;
    // What follows the application's name: the key and, for a put, the value.
    const uint64_t rest = size - kRecordOverhead - app;
    if (available < kRecordFixed) {
        switch (kind) {
        case kPutValue:
            return rest >= 1 && rest <= kMaxName + kMaxValue;
        case kDeleteKey:
            return rest >= 1 && rest <= kMaxName;
        default:
            return rest == 0;
        }
    }
    const uint32_t key = le::load16(p + 8);
    if (key > kMaxName || key > rest)
        return false;
    switch (kind) {
    case kPutValue:
        return key != 0 && rest - key <= kMaxValue;
    case kDeleteKey:
        return key != 0 && rest == key;
    default:
        return key == 0 && rest == 0;
    }
}

// Whether an intact record -- one that passes every check of decodeRecord and
// lies inside the file -- starts anywhere in [from, size).  A torn append is
// the unfinished last record, so nothing intact can follow it; an intact
// record after a bad one means the bad one is damage in the middle, and
// cutting it off would throw the records after it away.  The file is looked
// at in windows that hold any record starting in their first part whole.
bool intactRecordAfter(Reader &r, uint64_t from) {
    constexpr uint64_t kStep = 4 * kChunk;
    for (uint64_t w = from; w + kRecordOverhead <= r.size; w += kStep) {
        const uint64_t span = std::min<uint64_t>(kStep + kMaxRecord, r.size - w);
        const unsigned char *p;
        if (readSpan(r, w, size_t(span), p) != NO_ERROR)
            return false;
        const uint64_t last = std::min<uint64_t>(kStep, span - kRecordOverhead + 1);
        for (uint64_t q = 0; q < last; ++q) {
            const uint32_t size = le::load32(p + q);
            // The cheap fields first: few offsets of other bytes get past them.
            if (size < kRecordOverhead || size > span - q || p[q + 5] != 0 || p[q + 4] == 0 ||
                p[q + 4] > kReplaced)
                continue;
            Record rec;
            if (decodeRecord(p + q, size, rec) == DecodeResult::kOk)
                return true;
        }
    }
    return false;
}

// The end word of a file whose header has the words, when the file reaches
// it: every append below it finished.  0 for a file of the first version, and
// for one shorter than its word says (cut by other means, or by a crash that
// kept the word's page and not the data's), whose end the bytes alone tell.
uint64_t finishedEnd(Reader &r) {
    const unsigned char *h;
    uint32_t headerSize = 0;
    if (r.size < kHeaderSize || readSpan(r, 0, kHeaderSize, h) != NO_ERROR ||
        checkHeader(h, r.size, headerSize) != HeaderCheck::kValid || headerSize != kHeaderSize)
        return 0;
    const uint64_t end = le::load64(h + kEndWord);
    return end <= r.size ? end : 0;
}

// What the bytes [at, size) that fail to decode as a record are: the torn
// remains of the last append (true), or damage (false).
bool tornTail(Reader &r, uint64_t at) {
    // Below a finished end only zeros can be a tail: the data of appends
    // that a crash kept from the disk, where the word's page did reach it.
    // Any other bytes there were written whole, and one that fails is damage.
    if (at < finishedEnd(r))
        return zeroTail(r, at);
    const uint64_t left = r.size - at;
    if (left < 4 || zeroTail(r, at))
        return true;
    const unsigned char *p;
    if (readSpan(r, at, 4, p) != NO_ERROR)
        return false;
    const uint32_t recSize = le::load32(p);
    if (recSize < kRecordOverhead || recSize > kMaxRecord)
        return false; // no append writes such a size
    if (intactRecordAfter(r, at + 1))
        return false;
    if (recSize > left) {
        const unsigned char *q;
        if (readSpan(r, at, size_t(std::min<uint64_t>(left, kRecordFixed)), q) != NO_ERROR)
            return false;
        return plausiblePrefix(q, left, recSize);
    }
    // A whole record that fails a check: torn when nothing but zeros follow
    // it (its bytes did not all reach the disk).
    return at + recSize == r.size || zeroTail(r, at + recSize);
}

// The answer for the bytes from `at` that fail to decode: none for a torn
// tail; for damage, the read fault instead when the file is shorter now
// than the replay took it to be -- another program cut it under the replay,
// which then judged bytes that the cut had zeroed, and a look at the file as
// it now is will judge it afresh.
uint32_t judgeTail(Reader &r, uint64_t at) {
    if (tornTail(r, at))
        return NO_ERROR;
    struct stat fs;
    if (host::sys::fstat(r.fd, &fs) == 0 && uint64_t(fs.st_size) < r.size)
        return ERROR_READ_FAULT;
    return ERROR_PROFILE_CORRUPT;
}

// The records of a mapped file from `pos`, a batch at a time: the whole
// records a batch holds are cut by their size fields, their hash slots
// fetched, their checksums computed three at once, and while they are put
// the next batch's bytes are fetched, so that neither the checksums'
// latency nor the cache misses of the slots and of the file's bytes are
// waited out one record after another.  Stops at the first record that
// is not whole or fails a check (pos is then where it starts, for the caller
// to judge) or at the end.
constexpr int kBatch = 16;

void replayMapped(const unsigned char *view, uint64_t size, Index &ix, uint64_t &pos,
                  ReplayInfo &out) {
    const unsigned char *p[kBatch];
    uint32_t length[kBatch], crc[kBatch], hash[kBatch];
    Record rec[kBatch];
    for (;;) {
        int n = 0;
        uint64_t at = pos;
        for (; n < kBatch && size - at >= 4;) {
            const uint32_t s = le::load32(view + at);
            if (s < kRecordOverhead || s > kMaxRecord || s > size - at)
                break;
            p[n] = view + at;
            length[n] = s - 4;
            // A put's hash slot is fetched now, from the record's fields as
            // they stand, so that the fetch overlaps the checksums; one that
            // fails its checks below only cost a fetch.
            const uint32_t a = le::load16(p[n] + 6), k = le::load16(p[n] + 8);
            if (p[n][4] == kPutValue && kRecordOverhead + a + k <= s) {
                const char *names = reinterpret_cast<const char *>(p[n] + kRecordFixed);
                hash[n] = indexHash({names, a}, {names + a, k});
                indexPrefetch(ix, hash[n]);
            }
            ++n;
            at += s;
        }
        // The bytes of about the next batch are fetched a few lines with
        // each put of this one (a burst of them would fill the queue of
        // misses): the walk from one size field to the next would otherwise
        // wait for each record's first line in turn.
        const uint64_t ahead = std::min(size, at + (at - pos));
        uint64_t line = at;
        crc32cMany(p, length, n, crc);
        int good = 0;
        while (good < n && le::load32(p[good] + length[good]) == crc[good] &&
               decodeFields(p[good], length[good] + 4, rec[good]) == DecodeResult::kOk)
            ++good;
        for (int i = 0; i < good; ++i) {
            for (int k = 0; k < 6 && line < ahead; ++k, line += 64)
                __builtin_prefetch(view + line);
            if (rec[i].kind == kPutValue)
                indexPutHashed(ix, hash[i], rec[i].app, rec[i].key, rec[i].value, true);
            else
                applyRecord(ix, rec[i], true);
            out.notices += rec[i].kind == kReplaced;
        }
        if (good) {
            out.lastByte = p[good - 1][length[good - 1] + 3];
            pos = uint64_t(p[good - 1] - view) + length[good - 1] + 4;
        }
        if (good < kBatch)
            return;
    }
}

// The entries the replay of a mapped file from `pos` will make at most, for
// the reserve.  The puts up to the first record that is not whole by its
// size field are counted, in a walk from one size field to the next, where
// records are small: the walk then reads about every line of the file, as
// the prefetcher fetches it, and the index is a large part of what an open
// costs, which the exact count keeps from any slack.  Where the first
// records are larger, a walk would wait for a line of each in turn, and the
// count is taken from their average size with an eighth more; a guess that
// still falls short costs a regrowth, a small part of a file of such records.
constexpr uint32_t kSample = 64, kCountedRecord = 192;

size_t reserveFor(const unsigned char *view, uint64_t pos, uint64_t size) {
    const uint64_t from = pos;
    size_t puts = 0;
    for (bool sampling = true; size - pos >= kRecordFixed;) {
        const uint32_t s = le::load32(view + pos);
        if (s < kRecordOverhead || s > kMaxRecord || s > size - pos)
            break;
        puts += view[pos + 4] == kPutValue;
        pos += s;
        if (sampling && puts == kSample) {
            const uint64_t average = (pos - from) / kSample;
            if (average > kCountedRecord)
                return size_t((size - from) / average + (size - from) / average / 8);
            sampling = false;
        }
    }
    return puts;
}

} // namespace

void applyRecord(Index &ix, const Record &r, bool inPlace) {
    switch (r.kind) {
    case kPutValue:
        indexPut(ix, r.app, r.key, r.value, inPlace);
        break;
    case kDeleteKey:
        indexDeleteKey(ix, r.app, r.key);
        break;
    case kDeleteApp:
        indexDeleteApp(ix, r.app);
        break;
    case kReplaced:
        break; // its work is done by changing the file's size
    }
}

uint32_t replayLog(int fd, uint64_t from, uint64_t size, Index &ix, uint64_t &validEnd,
                   ReplayInfo *info, const unsigned char *view) {
    Reader r{fd, size, 0, {}, view};
    ReplayInfo seen;
    ReplayInfo &out = info ? *info : seen;
    uint64_t pos = from;
    validEnd = from;
    if (from == 0) {
        const unsigned char *h;
        const size_t n = size_t(std::min<uint64_t>(size, kHeaderSize));
        if (n && readSpan(r, 0, n, h) != NO_ERROR)
            return ERROR_READ_FAULT;
        uint32_t headerSize = 0;
        switch (checkHeader(n ? h : nullptr, size, headerSize)) {
        case HeaderCheck::kUnwritten:
            return NO_ERROR; // validEnd 0: no header yet
        case HeaderCheck::kNewerVersion:
            return ERROR_PROFILE_VERSION;
        case HeaderCheck::kBad:
            return ERROR_PROFILE_CORRUPT;
        case HeaderCheck::kValid:
            break;
        }
        out.headerSize = headerSize;
        // Through a view the entries are counted first (reserveFor), so
        // that the tables get the size they end with and are not grown step
        // by step (each growth a copy, and the old table beside the new one
        // at the peak); read by chunks, records of names and a value average
        // well above 200 bytes in any profile worth the reserve, and a
        // smaller guess only costs a regrowth.
        indexReserve(ix, view ? reserveFor(view, headerSize, size) : size_t(size / 200));
        out.lastByte = h[headerSize - 1];
        pos = validEnd = headerSize;
    }
    if (view) {
        replayMapped(view, size, ix, pos, out);
        validEnd = pos;
        if (pos < size)
            return judgeTail(r, pos);
        return NO_ERROR;
    }
    while (pos < size) {
        const uint64_t left = size - pos;
        const unsigned char *p;
        if (readSpan(r, pos, size_t(std::min<uint64_t>(left, kRecordFixed)), p) != NO_ERROR)
            return ERROR_READ_FAULT;
        const uint32_t recSize = left < 4 ? 0 : le::load32(p);
        bool whole = left >= 4 && recSize >= kRecordOverhead && recSize <= left;
        Record rec;
        if (whole) {
            if (readSpan(r, pos, recSize, p) != NO_ERROR)
                return ERROR_READ_FAULT;
            whole = decodeRecord(p, recSize, rec) == DecodeResult::kOk;
        }
        if (!whole)
            return judgeTail(r, pos);
        applyRecord(ix, rec, view != nullptr);
        out.notices += rec.kind == kReplaced;
        out.lastByte = p[recSize - 1];
        pos += recSize;
        validEnd = pos;
    }
    return NO_ERROR;
}

} // namespace host::profile
