// The byte stream of a compressed or plain file: gzip and plain files
// through zlib, BGZF files one block at a time, their blocks inflated on
// several threads.
#include "readers.h"

#include <algorithm>
#include <cerrno>

namespace {

// Inflates one BGZF block of `size` bytes into `out`, which has room for
// the ISIZE the block announces.
bool inflateBgzf(const unsigned char* block, size_t size, char* out, size_t outSize) {
    size_t xlen = block[10] | static_cast<size_t>(block[11]) << 8;
    size_t dataAt = 12 + xlen;
    if (size < dataAt + 8) return false;
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<unsigned char*>(block + dataAt);
    z.avail_in = static_cast<uInt>(size - dataAt - 8);
    z.next_out = reinterpret_cast<unsigned char*>(out);
    z.avail_out = static_cast<uInt>(outSize);
    int rc = inflate(&z, Z_FINISH);
    bool ok = rc == Z_STREAM_END && z.total_out == outSize;
    inflateEnd(&z);
    if (ok) {
        uLong crc = crc32(0L, reinterpret_cast<unsigned char*>(out), static_cast<uInt>(outSize));
        const unsigned char* t = block + size - 8;
        uLong want = t[0] | static_cast<uLong>(t[1]) << 8 | static_cast<uLong>(t[2]) << 16 |
                     static_cast<uLong>(t[3]) << 24;
        ok = crc == want;
    }
    return ok;
}

// Inflates the whole BGZF blocks among the compressed bytes read so far,
// on several threads, and appends their text. Returns the number of blocks

int inflateBlocks(InflatedStream& r, bool fileEnded, int threads) {
    std::vector<unsigned char>& pk = r.packed;
    std::vector<size_t> starts, sizes, outAt;
    size_t at = r.packedAt, total = r.text.size();
    while (at < pk.size()) {
        size_t avail = pk.size() - at, bs = 0;
        if (avail < 18) {
            if (fileEnded) r.error = r.path + " ends inside a bgzip block (the file is truncated)";
            break;
        }
        if (!bgzfBlock(pk.data() + at, avail, bs)) {
            r.error = r.path + " is damaged: where a bgzip block should begin, its bytes are " +
                      "not a bgzip block header";
            break;
        }
        if (bs > avail) {
            if (fileEnded) r.error = r.path + " ends inside a bgzip block (the file is truncated)";
            break;
        }
        const unsigned char* t = pk.data() + at + bs - 4;
        size_t isize = t[0] | static_cast<size_t>(t[1]) << 8 | static_cast<size_t>(t[2]) << 16 |
                       static_cast<size_t>(t[3]) << 24;
        starts.push_back(at);
        sizes.push_back(bs);
        outAt.push_back(total);
        total += isize;
        at += bs;
    }
    if (!r.error.empty()) return 0;
    r.packedAt = at;
    int n = static_cast<int>(starts.size());
    r.text.resize(total);
    std::vector<char> failed(starts.size(), 0);
    bool whole = parallelFor(n, threads, [&](int b) {
        size_t i = static_cast<size_t>(b);
        size_t end = i + 1 < starts.size() ? outAt[i + 1] : total;
        failed[i] = !inflateBgzf(pk.data() + starts[i], sizes[i], r.text.data() + outAt[i],
                                 end - outAt[i]);
    });
    if (!whole) {
        r.error = r.path + ": interrupted";
        return 0;
    }
    if (std::find(failed.begin(), failed.end(), 1) != failed.end()) {
        r.error = r.path + " is damaged: a bgzip block does not inflate to the size and "
                           "checksum that it states";
        return 0;
    }
    return n;
}

}  // namespace

bool bgzfBlock(const unsigned char* p, size_t avail, size_t& blockSize) {
    if (avail < 18 || p[0] != 0x1f || p[1] != 0x8b || p[2] != 8 || !(p[3] & 4)) return false;
    size_t xlen = p[10] | static_cast<size_t>(p[11]) << 8;
    if (avail < 12 + xlen) return false;
    for (size_t at = 12; at + 4 <= 12 + xlen;) {
        size_t slen = p[at + 2] | static_cast<size_t>(p[at + 3]) << 8;
        if (p[at] == 'B' && p[at + 1] == 'C' && slen == 2) {
            blockSize = (p[at + 4] | static_cast<size_t>(p[at + 5]) << 8) + 1;
            return true;
        }
        at += 4 + slen;
    }
    return false;
}

// Appends more text to the reader's buffer, after dropping the text already
// parsed: about TEXT_CHUNK bytes at a time. False at the end of the file
// (atEnd set) or on an error (message set).
bool readMore(InflatedStream& r, int threads) {
    if (r.textAt > 0) {
        r.text.erase(r.text.begin(), r.text.begin() + static_cast<long>(r.textAt));
        r.textAt = 0;
    }
    size_t had = r.text.size();
    if (r.gz) {
        r.text.resize(had + TEXT_CHUNK);
        int got = gzread(r.gz, r.text.data() + had, static_cast<unsigned>(TEXT_CHUNK));
        r.text.resize(had + static_cast<size_t>(std::max(got, 0)));
        if (got < 0) {
            int code;
            r.error = r.path + " cannot be inflated: " + gzerror(r.gz, &code);
            return false;
        }
        if (got == 0) r.atEnd = true;
        return got > 0;
    }
    for (;;) {
        std::vector<unsigned char>& pk = r.packed;
        pk.erase(pk.begin(), pk.begin() + static_cast<long>(r.packedAt));
        r.packedAt = 0;
        size_t keep = pk.size();
        pk.resize(keep + TEXT_CHUNK / 4);
        size_t got = std::fread(pk.data() + keep, 1, TEXT_CHUNK / 4, r.raw);
        pk.resize(keep + got);
        inflateBlocks(r, got == 0, threads);
        if (!r.error.empty()) return false;
        if (r.text.size() > had) return true;
        if (got == 0) {
            r.atEnd = true;
            return false;
        }
    }
}

// Finds the next whole line from r.textAt, reading more text as needed, and
// sets [begin, end) to it without its line break. False at the end of the
// file or on an error.
bool nextLine(InflatedStream& r, size_t& begin, size_t& end, int threads) {
    size_t scanned = r.textAt;
    for (;;) {
        const char* base = r.text.data();
        const void* nl = r.text.size() > scanned
                             ? std::memchr(base + scanned, '\n', r.text.size() - scanned)
                             : nullptr;
        if (nl) {
            begin = r.textAt;
            end = static_cast<size_t>(static_cast<const char*>(nl) - base);
            return true;
        }
        if (r.atEnd) {
            if (r.text.size() == r.textAt) return false;
            r.text.push_back('\n');  // a last line without its line break
            continue;
        }
        size_t pending = r.text.size() - r.textAt;
        if (!readMore(r, threads) && !r.error.empty()) return false;
        scanned = r.textAt + pending;
    }
}

bool openStream(const char* path, InflatedStream& s) {
    s.path = path;
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        s.error = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return false;
    }
    unsigned char head[64];
    size_t got = std::fread(head, 1, sizeof head, f);
    size_t bs;
    if (bgzfBlock(head, got, bs)) {
        std::rewind(f);
        s.raw = f;
        return true;
    }
    std::fclose(f);
    s.gz = gzopen(path, "rb");
    if (!s.gz) {
        s.error = std::string("cannot open ") + path;
        return false;
    }
    gzbuffer(s.gz, 1 << 18);
    return true;
}
