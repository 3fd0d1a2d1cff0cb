// The byte stream of a compressed or plain file: gzip and plain files
// through zlib, BGZF files one block at a time, their blocks inflated on
// several threads (by libdeflate where the library is built with it: a
// block's sizes are known before it is inflated, which suits its
// whole-buffer decoder; by zlib otherwise). A BGZF stream can go on from
// a place within the file, after its header, and stop at another, so that
// a part of a file is read where it lies.
#include "readers.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>

#include <unistd.h>

#ifdef ZYGOTAB_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace {

// What a BGZF block was found to hold when it does not inflate to the size
// and checksum that its trailer states.
enum BlockFault : unsigned char {
    BLOCK_WHOLE = 0,
    BLOCK_NOT_DEFLATE,  // its compressed data are not a deflate stream
    BLOCK_SHORTER,      // they inflate to fewer bytes than ISIZE (found: how many)
    BLOCK_LONGER,       // to more bytes than ISIZE
    BLOCK_CRC,          // their CRC32 differs from the trailer's (found: the CRC32)
    BLOCK_NO_MEMORY     // no decompressor could be made
};

struct BlockCheck {
    BlockFault fault = BLOCK_WHOLE;
    size_t found = 0;
};

uint32_t littleEndian32(const unsigned char* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The decompressor of one thread, kept over the blocks it inflates and
// freed with it.
#ifdef ZYGOTAB_HAVE_LIBDEFLATE
struct Inflater {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    Inflater() = default;
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    ~Inflater() {
        if (d) libdeflate_free_decompressor(d);
    }
    bool ready() const { return d != nullptr; }

    // Inflates `size` bytes of deflate data into `out`, which has room for
    // exactly `outSize`.
    BlockCheck inflate(const unsigned char* in, size_t size, char* out, size_t outSize) {
        size_t got = 0;
        switch (libdeflate_deflate_decompress(d, in, size, out, outSize, &got)) {
        case LIBDEFLATE_SUCCESS:
            if (got == outSize) return {};
            return {BLOCK_SHORTER, got};
        case LIBDEFLATE_INSUFFICIENT_SPACE:
            return {BLOCK_LONGER, 0};
        default:
            return {BLOCK_NOT_DEFLATE, 0};
        }
    }
    static uint32_t crc(const char* p, size_t n) {
        return libdeflate_crc32(0, p, n);
    }
};
#else
struct Inflater {
    z_stream z;
    bool started;
    Inflater() {
        std::memset(&z, 0, sizeof z);
        started = inflateInit2(&z, -15) == Z_OK;
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    ~Inflater() {
        if (started) inflateEnd(&z);
    }
    bool ready() const { return started; }

    BlockCheck inflate(const unsigned char* in, size_t size, char* out, size_t outSize) {
        if (inflateReset(&z) != Z_OK) return {BLOCK_NO_MEMORY, 0};
        z.next_in = const_cast<unsigned char*>(in);
        z.avail_in = static_cast<uInt>(size);
        // zlib takes no null output, which an empty block's may be.
        unsigned char none;
        z.next_out = outSize ? reinterpret_cast<unsigned char*>(out) : &none;
        z.avail_out = static_cast<uInt>(outSize);
        int rc = ::inflate(&z, Z_FINISH);
        if (rc == Z_STREAM_END) {
            if (z.total_out == outSize) return {};
            return {BLOCK_SHORTER, static_cast<size_t>(z.total_out)};
        }
        // Out of room before the stream's end: more data than stated.
        if (rc == Z_BUF_ERROR && z.avail_out == 0 && z.avail_in > 0) return {BLOCK_LONGER, 0};
        return {BLOCK_NOT_DEFLATE, 0};
    }
    static uint32_t crc(const char* p, size_t n) {
        return static_cast<uint32_t>(
            crc32(0L, reinterpret_cast<const unsigned char*>(p), static_cast<uInt>(n)));
    }
};
#endif

// Inflates one BGZF block of `size` bytes (whose header bgzfBlock checked)
// into `out`, which has room for the ISIZE the block states, and checks
// its CRC32.
BlockCheck inflateBgzf(Inflater& inflater, const unsigned char* block, size_t size, char* out,
                       size_t outSize) {
    size_t xlen = block[10] | static_cast<size_t>(block[11]) << 8;
    size_t dataAt = 12 + xlen;
    BlockCheck c = inflater.inflate(block + dataAt, size - dataAt - 8, out, outSize);
    if (c.fault != BLOCK_WHOLE) return c;
    uint32_t crc = Inflater::crc(out, outSize);
    if (crc != littleEndian32(block + size - 8)) return {BLOCK_CRC, crc};
    return {};
}

// What is wrong with the block at byte `at` of the file, as a message.
std::string blockFault(const InflatedStream& r, uint64_t at, const unsigned char* block,
                       size_t size, const BlockCheck& c) {
    if (c.fault == BLOCK_NO_MEMORY) return r.path + " cannot be inflated: out of memory";
    const uint32_t isize = littleEndian32(block + size - 4);
    std::string found;
    switch (c.fault) {
    case BLOCK_NOT_DEFLATE:
        found = "its compressed data are not a valid deflate stream";
        break;
    case BLOCK_SHORTER:
        found = "it inflates to " + std::to_string(c.found) + " bytes, not the " +
                std::to_string(isize) + " that it states";
        break;
    case BLOCK_LONGER:
        found = "it inflates to more than the " + std::to_string(isize) +
                " bytes that it states";
        break;
    default: {
        char crcs[64];
        std::snprintf(crcs, sizeof crcs, "%08" PRIx32 ", not the %08" PRIx32,
                      static_cast<uint32_t>(c.found), littleEndian32(block + size - 8));
        found = std::string("the CRC32 of its inflated bytes is ") + crcs + " that it states";
    }
    }
    return r.path + " is damaged: the bgzip block at byte " + std::to_string(at) +
           " does not inflate to the size and checksum that it states: " + found;
}

// The empty block that BGZF writers put last, so that a file cut at a
// block boundary can be told from a whole one.
const unsigned char bgzfEofBlock[28] = {0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 0xff, 6, 0, 0x42, 0x43,
                                        2,    0,    0x1b, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// A block inflates to at most 64 KiB; a larger ISIZE is damage, and is
// refused before any room is made for it.
constexpr size_t BGZF_MAX_ISIZE = 65536;

// Inflates the whole BGZF blocks among the compressed bytes read so far,
// on several threads, and appends their text. Returns the number of blocks
// inflated.
int inflateBlocks(InflatedStream& r, bool fileEnded, int threads) {
    std::vector<unsigned char>& pk = r.packed;
    std::vector<size_t> starts, sizes, outAt;
    size_t at = r.packedAt, total = r.text.size();
    // A part of the file ends before its last block, or within it.
    bool cutLast = false;
    while (!cutLast) {
        bool last = false;
        if (r.ranged && r.packedFrom + at >= r.stopBlock) {
            if (r.packedFrom + at > r.stopBlock) {
                r.error = r.path + " is damaged: its bgzip blocks run past byte " +
                          std::to_string(r.stopBlock) + ", where the part read ends, without " +
                          "a block starting there";
                break;
            }
            if (r.stopWithin == 0) {
                r.rangeEnded = true;
                break;
            }
            last = true;
        }
        if (at >= pk.size()) break;
        size_t avail = pk.size() - at, bs = 0;
        if (avail < 18) {
            if (fileEnded) r.error = r.path + " ends inside a bgzip block (the file is truncated)";
            break;
        }
        if (!bgzfBlock(pk.data() + at, avail, bs)) {
            r.error = r.path + " is damaged: where a bgzip block should begin, its bytes are " +
                      (bs > 0 ? "a bgzip block header stating a size smaller than itself"
                              : "not a bgzip block header");
            break;
        }
        if (bs > avail) {
            if (fileEnded) {
                r.error = r.path + " ends inside a bgzip block (the file is truncated)";
                r.truncated = true;
            }
            break;
        }
        size_t isize = littleEndian32(pk.data() + at + bs - 4);
        if (isize > BGZF_MAX_ISIZE) {
            r.error = r.path + " is damaged: a bgzip block states that it inflates to " +
                      std::to_string(isize) + " bytes, and a block holds at most " +
                      std::to_string(BGZF_MAX_ISIZE);
            break;
        }
        starts.push_back(at);
        sizes.push_back(bs);
        outAt.push_back(total);
        total += isize;
        at += bs;
        cutLast = last;
    }
    if (!r.error.empty()) return 0;
    r.packedAt = at;
    int n = static_cast<int>(starts.size());
    r.text.resize(total);
    // Each thread takes blocks in turn with one decompressor of its own.
    std::vector<BlockCheck> checks(starts.size());
    std::atomic<int> nextBlock{0};
    bool whole = parallelFor(std::min(n, std::max(threads, 1)), threads, [&](int) {
        Inflater inflater;
        for (int b; (b = nextBlock.fetch_add(1)) < n && !parallelStopping();) {
            size_t i = static_cast<size_t>(b);
            size_t end = i + 1 < starts.size() ? outAt[i + 1] : total;
            checks[i] = inflater.ready()
                            ? inflateBgzf(inflater, pk.data() + starts[i], sizes[i],
                                          r.text.data() + outAt[i], end - outAt[i])
                            : BlockCheck{BLOCK_NO_MEMORY, 0};
        }
    });
    if (!whole) {
        r.error = r.path + ": interrupted";
        return 0;
    }
    for (size_t i = 0; i < checks.size(); ++i) {
        if (checks[i].fault == BLOCK_WHOLE) continue;
        r.error = blockFault(r, r.packedFrom + starts[i], pk.data() + starts[i], sizes[i],
                             checks[i]);
        return 0;
    }
    if (cutLast) {
        r.text.resize(std::min(total, outAt.back() + r.stopWithin));
        r.rangeEnded = true;
    }
    return n;
}

}  // namespace

// The block size is checked to hold the header, the extra fields and the
// trailer (CRC and ISIZE), so that nothing is read outside a block that
// states a size too small for its own header.
bool bgzfBlock(const unsigned char* p, size_t avail, size_t& blockSize) {
    blockSize = 0;
    if (avail < 18 || p[0] != 0x1f || p[1] != 0x8b || p[2] != 8 || !(p[3] & 4)) return false;
    size_t xlen = p[10] | static_cast<size_t>(p[11]) << 8;
    if (avail < 12 + xlen) return false;
    for (size_t at = 12; at + 4 <= 12 + xlen;) {
        size_t slen = p[at + 2] | static_cast<size_t>(p[at + 3]) << 8;
        if (at + 4 + slen > 12 + xlen) return false;
        if (p[at] == 'B' && p[at + 1] == 'C' && slen == 2) {
            blockSize = (p[at + 4] | static_cast<size_t>(p[at + 5]) << 8) + 1;
            return blockSize >= 12 + xlen + 8;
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
        int code;
        const char* why = gzerror(r.gz, &code);
        // zlib reports a stream that stops before its end mark (and its
        // length and checksum) as Z_BUF_ERROR; the bytes it gave are then
        // only the start of the file.
        if (code == Z_BUF_ERROR) {
            r.error = r.path + " is truncated: its gzip stream stops before its end";
            r.truncated = true;
            return false;
        }
        if (got < 0 || code != Z_OK) {
            r.error = r.path + " cannot be inflated: " + why;
            return false;
        }
        if (got == 0) r.atEnd = true;
        return got > 0;
    }
    for (;;) {
        if (r.rangeEnded) {
            r.atEnd = true;
            return false;
        }
        std::vector<unsigned char>& pk = r.packed;
        pk.erase(pk.begin(), pk.begin() + static_cast<long>(r.packedAt));
        r.packedFrom += r.packedAt;
        r.packedAt = 0;
        size_t keep = pk.size();
        pk.resize(keep + r.packedStep);
        size_t got = std::fread(pk.data() + keep, 1, r.packedStep, r.raw);
        pk.resize(keep + got);
        inflateBlocks(r, got == 0, threads);
        if (!r.error.empty()) return false;
        if (r.text.size() > had) return true;
        if (got == 0 && !r.rangeEnded) {
            if (r.ranged) {
                r.error = r.path + " ends at byte " + std::to_string(r.packedFrom + r.packedAt) +
                          ", before byte " + std::to_string(r.stopBlock) +
                          " where the part read ends (the file is truncated)";
                r.truncated = true;
                return false;
            }
            r.atEnd = true;
            return false;
        }
    }
}

// The text of the part's first block before `from` belongs to the line
// that runs into the block, so that block is inflated whole and its text up
// to `from` passed over.
bool startRange(InflatedStream& s, const TextPlace& from, const TextPlace& to) {
    if (!s.raw) {
        s.error = s.path + " is not BGZF-compressed (bgzip): a part of it cannot be read in " +
                  "place";
        return false;
    }
    if (fseeko(s.raw, static_cast<off_t>(from.block), SEEK_SET) != 0) {
        s.error = "cannot read " + s.path + " from byte " + std::to_string(from.block) + ": " +
                  std::strerror(errno);
        return false;
    }
    s.packed.clear();
    s.packedAt = 0;
    s.packedFrom = from.block;
    s.text.clear();
    s.textAt = 0;
    s.atEnd = false;
    s.ranged = true;
    s.rangeEnded = false;
    s.stopBlock = to.block;
    s.stopWithin = to.within;
    while (s.text.size() < from.within)
        if (!readMore(s, 1)) {
            if (s.error.empty())
                s.error = s.path + " ends before byte " + std::to_string(from.within) +
                          " of the text of its block at byte " + std::to_string(from.block);
            return false;
        }
    s.textAt = from.within;
    return true;
}

// A last line without its line break is taken whole, except in a BGZF
// file without its EOF block: there it is where the file was cut.
bool endLastLine(InflatedStream& r) {
    if (r.text.empty() || r.text.back() == '\n') return true;
    if (r.raw && !r.warning.empty()) {
        r.error = r.path + " is truncated: it has no BGZF EOF marker and its last line stops "
                           "without a line break";
        r.truncated = true;
        return false;
    }
    r.text.push_back('\n');
    return true;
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
            if (r.text.size() == r.textAt || !endLastLine(r)) return false;
            continue;
        }
        size_t pending = r.text.size() - r.textAt;
        if (!readMore(r, threads) && !r.error.empty()) return false;
        scanned = r.textAt + pending;
    }
}

// A BGZF file should end with the empty EOF block. Its absence is a
// warning, not an error: the blocks read are each checked against their
// own length and checksum, a cut inside a block is an error anyway, and
// writers older than the EOF block wrote whole files without it; but a file
// cut at a block boundary looks just like that, so the user is told at
// once, before a long run.
static void checkBgzfEnd(FILE* f, InflatedStream& s) {
    unsigned char tail[sizeof bgzfEofBlock];
    bool whole = fseeko(f, -static_cast<off_t>(sizeof tail), SEEK_END) == 0 &&
                 std::fread(tail, 1, sizeof tail, f) == sizeof tail &&
                 std::memcmp(tail, bgzfEofBlock, sizeof tail) == 0;
    if (!whole)
        s.warning = s.path + " has no BGZF EOF marker; the file may be truncated";
    std::rewind(f);
}

bool openStream(const char* path, InflatedStream& s) {
    s.path = path;
    FILE* f = openRegular(path, s.error);
    if (!f) return false;
    unsigned char head[64];
    size_t got = std::fread(head, 1, sizeof head, f);
    size_t bs;
    if (bgzfBlock(head, got, bs)) {
        checkBgzfEnd(f, s);
        s.raw = f;
        return true;
    }
    if (bs > 0) {
        std::fclose(f);
        s.error = s.path + " is damaged: its first bgzip block states a size smaller than "
                           "its own header";
        return false;
    }
    // zlib takes a descriptor of its own, so that the file checked above is
    // the one read, not whatever the path names by then.
    int fd = dup(fileno(f));
    std::fclose(f);
    if (fd >= 0 && lseek(fd, 0, SEEK_SET) == 0) s.gz = gzdopen(fd, "rb");
    if (!s.gz) {
        if (fd >= 0) close(fd);
        s.error = std::string("cannot open ") + path;
        return false;
    }
    gzbuffer(s.gz, 1 << 18);
    return true;
}
