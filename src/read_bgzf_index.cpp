// Cutting a BGZF file where its bytes lie rather than where its text does,
// so that parts of one file can be read by separate processes without any
// of them inflating what comes before its part.
//
// A cut taken at a byte offset moves to the next block start. A block
// carries its own size, so a start is confirmed when the block it gives
// ends where another block (or the file) begins; compressed data that
// happens to hold the four bytes of a header does not chain. The cut then
// moves to the first line that begins after the block's first byte, so
// that the line running into the block belongs to the part before it. A
// part between two cuts is read in place, behind the file's header, by the
// VCF reader (startRange).
//
// The .tbi and .csi indexes of a sorted file give, for a region, the
// virtual offsets (block start, offset in the inflated block) between which
// its records lie.
//
// The parts that shards write are joined the other way round: each part
// after the first without its header line, and every part without its last
// line (the number of its rows), bytes copied as they are; the joined file
// ends in the line of the rows of all. A compressed part holds its header
// and its last line as BGZF blocks of their own, which are dropped whole,
// so nothing is inflated or deflated again.
#include "readers.h"
#include "rows_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace {

bool before(const TextPlace& a, const TextPlace& b) {
    return a.block < b.block || (a.block == b.block && a.within < b.within);
}

struct BgzfFile {
    std::string path;
    int fd = -1;
    uint64_t size = 0;
    std::string error;
    std::vector<unsigned char> packed;  // the block last read
    ~BgzfFile() {
        if (fd >= 0) close(fd);
    }
};

bool openBgzf(const char* path, BgzfFile& f) {
    f.path = path;
    f.fd = open(path, O_RDONLY);
    struct stat st;
    if (f.fd < 0 || fstat(f.fd, &st) != 0) {
        f.error = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return false;
    }
    f.size = static_cast<uint64_t>(st.st_size);
    return true;
}

size_t readAt(BgzfFile& f, uint64_t at, unsigned char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(f.fd, buf + got, n - got, static_cast<off_t>(at + got));
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

// The size of the block that starts at `at` when a block header is there and
// the block lies within the file; 0 otherwise.
size_t blockAt(BgzfFile& f, uint64_t at) {
    if (at >= f.size) return 0;
    unsigned char head[512];
    size_t got = readAt(f, at, head, static_cast<size_t>(std::min<uint64_t>(sizeof head, f.size - at)));
    size_t bs = 0;
    if (!bgzfBlock(head, got, bs) || bs < 28 || at + bs > f.size) return 0;
    return bs;
}

// Whether the block at `at` (of size bs) is followed by the end of the file
// or by another block.
bool chains(BgzfFile& f, uint64_t at, size_t bs) {
    return at + bs == f.size || blockAt(f, at + bs) > 0;
}

// The first confirmed block start at or after byte `from`; the file size
// when there is none.
uint64_t nextBlock(BgzfFile& f, uint64_t from) {
    std::vector<unsigned char> buf(1 << 16);
    for (uint64_t at = from; at < f.size;) {
        size_t got = readAt(f, at, buf.data(), buf.size());
        if (got < 4) break;
        for (size_t i = 0; i + 4 <= got; ++i) {
            if (buf[i] != 0x1f || buf[i + 1] != 0x8b || buf[i + 2] != 8 || !(buf[i + 3] & 4)) continue;
            size_t bs = blockAt(f, at + i);
            if (bs && chains(f, at + i, bs)) return at + i;
        }
        at += got - 3;
    }
    return f.size;
}

// Inflates the block at `at` into `text`; false with a message when it is
// not a whole block that inflates to the size and checksum it states
// (zlib's gzip decoding checks both).
bool inflateBlock(BgzfFile& f, uint64_t at, size_t& bs, std::vector<char>& text) {
    bs = blockAt(f, at);
    if (!bs) {
        f.error = f.path + ": no bgzip block starts at byte " + std::to_string(at);
        return false;
    }
    f.packed.resize(bs);
    if (readAt(f, at, f.packed.data(), bs) != bs) {
        f.error = f.path + ": cannot read the bgzip block at byte " + std::to_string(at);
        return false;
    }
    const unsigned char* t = f.packed.data() + bs - 4;
    size_t isize = t[0] | static_cast<size_t>(t[1]) << 8 | static_cast<size_t>(t[2]) << 16 |
                   static_cast<size_t>(t[3]) << 24;
    // One byte to spare, so that the empty block at the end of a file has
    // somewhere to inflate to (zlib refuses no room at all).
    text.resize(isize + 1);
    z_stream z;
    std::memset(&z, 0, sizeof z);
    bool ok = inflateInit2(&z, 16 + 15) == Z_OK;
    if (ok) {
        z.next_in = f.packed.data();
        z.avail_in = static_cast<uInt>(bs);
        z.next_out = reinterpret_cast<unsigned char*>(text.data());
        z.avail_out = static_cast<uInt>(isize + 1);
        ok = inflate(&z, Z_FINISH) == Z_STREAM_END && z.total_out == isize;
        inflateEnd(&z);
    }
    text.resize(isize);
    if (!ok) f.error = f.path + " is damaged: the bgzip block at byte " + std::to_string(at) +
                       " does not inflate to the size and checksum that it states";
    return ok;
}

// Moves `p` to the start of the first line that begins after it (after the
// next line break), crossing blocks as needed; the end of the file when no
// line break follows. A place at the end of a block's text moves to the
// start of the next block.
bool afterLineBreak(BgzfFile& f, TextPlace& p) {
    std::vector<char> text;
    size_t bs;
    while (p.block < f.size) {
        if (!inflateBlock(f, p.block, bs, text)) return false;
        const void* nl = p.within < text.size()
                             ? std::memchr(text.data() + p.within, '\n', text.size() - p.within)
                             : nullptr;
        if (nl) {
            p.within = static_cast<size_t>(static_cast<const char*>(nl) - text.data()) + 1;
            if (p.within < text.size()) return true;
        }
        p.block += bs;
        p.within = 0;
        if (nl) return true;
    }
    return true;
}

// The first byte at place `p` (which starts a line): false at the end of the
// file. Empty blocks are passed over.
bool firstByte(BgzfFile& f, TextPlace& p, char& c) {
    std::vector<char> text;
    size_t bs;
    while (p.block < f.size) {
        if (!inflateBlock(f, p.block, bs, text)) return false;
        if (p.within < text.size()) {
            c = text[p.within];
            return true;
        }
        p.block += bs;
        p.within = 0;
    }
    return false;
}

// Where the data lines begin: the first line that does not start with '#'.
bool dataStart(BgzfFile& f, TextPlace& p) {
    p = TextPlace{};
    char c;
    while (firstByte(f, p, c) && c == '#')
        if (!afterLineBreak(f, p)) return false;
    return f.error.empty();
}

// The cut for byte offset `at`: the first line that begins after the first
// byte of the next block, and never before the data lines.
bool cutAt(BgzfFile& f, uint64_t at, const TextPlace& data, TextPlace& cut) {
    cut.block = nextBlock(f, at);
    cut.within = 0;
    if (cut.block < f.size && !afterLineBreak(f, cut)) return false;
    if (before(cut, data)) cut = data;
    return true;
}

}  // namespace

std::string findCuts(const char* path, const double* at, int n, TextPlace* cuts, TextPlace& data) noexcept {
    try {
        BgzfFile f;
        if (!openBgzf(path, f)) return f.error;
        if (!blockAt(f, 0)) return f.path + " does not start with a bgzip block";
        if (!dataStart(f, data)) return f.error;
        for (int i = 0; i < n; ++i)
            if (!cutAt(f, static_cast<uint64_t>(std::max(0.0, at[i])), data, cuts[i])) return f.error;
        return std::string();
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (...) {
        return "the cuts of a bgzip file failed";
    }
}

namespace {

// The block that ends where the block at `at` begins, found among the
// 64 KiB before it (no block is larger); the file size when none is.
uint64_t blockBefore(BgzfFile& f, uint64_t at) {
    const uint64_t from = at > 65536 ? at - 65536 : 0;
    std::vector<unsigned char> buf(static_cast<size_t>(at - from));
    size_t got = readAt(f, from, buf.data(), buf.size());
    for (size_t i = 0; i + 28 <= got; ++i) {
        if (buf[i] != 0x1f || buf[i + 1] != 0x8b || buf[i + 2] != 8 || !(buf[i + 3] & 4)) continue;
        if (blockAt(f, from + i) == at - (from + i)) return from + i;
    }
    return f.size;
}

// Whether place `p`, within its block's text, starts a line: the text
// before it ends with a line break, empty blocks passed over backwards (the
// start of the file counts as one). False with a message when the blocks
// cannot be read.
bool startsLine(BgzfFile& f, TextPlace p, bool& starts) {
    std::vector<char> text;
    size_t bs;
    for (;;) {
        if (p.within > 0) {
            if (!inflateBlock(f, p.block, bs, text)) return false;
            starts = text[p.within - 1] == '\n';
            return true;
        }
        if (p.block == 0) {
            starts = true;
            return true;
        }
        const uint64_t previous = blockBefore(f, p.block);
        if (previous == f.size) {
            f.error = f.path + " is damaged: no bgzip block ends at byte " + std::to_string(p.block) +
                      ", where the next one starts";
            return false;
        }
        if (!inflateBlock(f, previous, bs, text)) return false;
        p = TextPlace{previous, text.size()};
    }
}

}  // namespace

std::string partFault(const char* path, const TextPlace& from, const TextPlace& to) noexcept {
    try {
        BgzfFile f;
        if (!openBgzf(path, f)) return f.error;
        if (!blockAt(f, 0)) return f.path + " does not start with a bgzip block";
        TextPlace data;
        if (!dataStart(f, data)) return f.error;
        auto named = [&](const TextPlace& p, const char* end) {
            return f.path + ": the part to read " + end + " at byte " + std::to_string(p.within) +
                   " of the text of the bgzip block at byte " + std::to_string(p.block) + ", which ";
        };
        const TextPlace* places[] = {&from, &to};
        const char* ends[] = {"starts", "ends"};
        for (int k = 0; k < 2; ++k) {
            const TextPlace& p = *places[k];
            if (p.block == f.size && p.within == 0) continue;  // the end of the file
            if (p.block >= f.size)
                return named(p, ends[k]) + "is past the end of the file (" + std::to_string(f.size) +
                       " bytes); pass places that bgzf_cuts gives";
            std::vector<char> text;
            size_t bs;
            if (!blockAt(f, p.block))
                return named(p, ends[k]) + "is not a place in it: no bgzip block starts at byte " +
                       std::to_string(p.block);
            if (!inflateBlock(f, p.block, bs, text)) return f.error;
            if (p.within > text.size())
                return named(p, ends[k]) + "is past the end of that block's text (" +
                       std::to_string(text.size()) + " bytes)";
            bool starts = false;
            if (!startsLine(f, p, starts)) return f.error;
            if (!starts) return named(p, ends[k]) + "is not the start of a line";
        }
        if (before(from, data))
            return named(from, "starts") + "comes before its first data line (at byte " +
                   std::to_string(data.within) + " of the block at byte " + std::to_string(data.block) +
                   ")";
        if (before(to, from)) return named(to, "ends") + "comes before the place where it starts";
        return std::string();
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (...) {
        return std::string("checking a part of ") + path + " failed";
    }
}

namespace {

// Reads the text of s until its end or an error; false on an error.
bool readToEnd(InflatedStream& s) {
    while (!s.atEnd)
        if (!readMore(s, 1) && !s.error.empty()) return false;
    return true;
}

}  // namespace

// The last line of a plain file is found in its last bytes; that of a BGZF
// file is the text of the block that ends at its EOF block, found by the
// size that a block header states: its own block, as the pass and the
// joiner write it, or none.
bool findTrailer(const char* path, bool gzip, uint64_t& at, double& rows, std::string& error) {
    error.clear();
    FILE* f = openRegular(path, error);
    if (!f) return false;
    const std::string name = path;
    const size_t tail = gzip ? sizeof bgzfEnd + 512 : 64;
    std::vector<unsigned char> buf(tail);
    off_t size = fseeko(f, 0, SEEK_END) == 0 ? ftello(f) : -1;
    size_t got = 0;
    if (size > 0) {
        const off_t from = std::max<off_t>(0, size - static_cast<off_t>(tail));
        if (fseeko(f, from, SEEK_SET) == 0) got = std::fread(buf.data(), 1, tail, f);
        buf.resize(got);
    }
    std::fclose(f);
    const std::string none = name + " ends in no line of its own stating its number of rows (\"#rows\", " +
                             "a tab and the number): it is incomplete, or written by an older version of Zygotab";
    const uint64_t start = static_cast<uint64_t>(size) - got;
    if (!gzip) {
        if (got < 2 || buf[got - 1] != '\n') {
            error = none;
            return false;
        }
        size_t b = got - 1;
        while (b > 0 && buf[b - 1] != '\n') --b;
        if (b == 0 && start > 0) {
            error = none;
            return false;
        }
        rows = trailerRows(reinterpret_cast<const char*>(buf.data()) + b, got - 1 - b);
        at = start + b;
        if (rows < 0) error = none;
        return rows >= 0;
    }
    if (got < sizeof bgzfEnd + 18 || std::memcmp(buf.data() + got - sizeof bgzfEnd, bgzfEnd, sizeof bgzfEnd) != 0) {
        error = name + " does not end in the empty block that ends a BGZF file: it is incomplete, " +
                "or not written by hw_snps()";
        return false;
    }
    const size_t blocksEnd = got - sizeof bgzfEnd;
    for (size_t p = blocksEnd - 18 + 1; p-- > 0;) {
        size_t bs;
        if (!bgzfBlock(buf.data() + p, blocksEnd - p, bs) || bs != blocksEnd - p) continue;
        InflatedStream s;
        if (!openStream(path, s) || !startRange(s, TextPlace{start + p, 0},
                                                TextPlace{static_cast<uint64_t>(size), 0}) ||
            !readToEnd(s)) {
            error = s.error;
            return false;
        }
        const size_t n = s.text.size();
        if (n < 2 || s.text[n - 1] != '\n' || std::memchr(s.text.data(), '\n', n - 1)) break;
        rows = trailerRows(s.text.data(), n - 1);
        at = start + p;
        if (rows < 0) break;
        return true;
    }
    error = none;
    return false;
}

namespace {

// ---- Indexes ----

// Little-endian integers read from the inflated index, with bounds checked.
struct IndexReader {
    const std::vector<unsigned char>& b;
    size_t at = 0;
    bool ok = true;
    uint64_t take(int bytes) {
        if (at + static_cast<size_t>(bytes) > b.size()) {
            ok = false;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(b[at + static_cast<size_t>(i)]) << (8 * i);
        at += static_cast<size_t>(bytes);
        return v;
    }
    int32_t i32() { return static_cast<int32_t>(static_cast<uint32_t>(take(4))); }
    uint64_t u64() { return take(8); }
};

// The reference names of a tabix header (format .. names), read at r.
bool tabixNames(IndexReader& r, int nRef, std::vector<std::string>& names) {
    for (int i = 0; i < 5; ++i) r.i32();  // format, columns, meta
    r.i32();                              // lines to skip
    int32_t lnm = r.i32();
    if (!r.ok || lnm < 0 || r.at + static_cast<size_t>(lnm) > r.b.size()) return false;
    const char* p = reinterpret_cast<const char*>(r.b.data() + r.at);
    for (size_t k = 0; k < static_cast<size_t>(lnm) && static_cast<int>(names.size()) < nRef;) {
        size_t len = strnlen(p + k, static_cast<size_t>(lnm) - k);
        names.emplace_back(p + k, len);
        k += len + 1;
    }
    r.at += static_cast<size_t>(lnm);
    return static_cast<int>(names.size()) == nRef;
}

}  // namespace

std::string regionOffsets(const char* path, const char* chrom, int64_t beg, int64_t end,
                          bool& found, uint64_t& first, uint64_t& last) noexcept {
    try {
        found = false;
        std::vector<unsigned char> b;
        gzFile gz = gzopen(path, "rb");
        if (!gz) return std::string("cannot open the index ") + path;
        unsigned char chunk[1 << 16];
        int got;
        while ((got = gzread(gz, chunk, sizeof chunk)) > 0) b.insert(b.end(), chunk, chunk + got);
        gzclose(gz);
        if (got < 0) return std::string("the index ") + path + " cannot be inflated";
        IndexReader r{b};
        bool csi = b.size() >= 4 && std::memcmp(b.data(), "CSI\1", 4) == 0;
        bool tbi = b.size() >= 4 && std::memcmp(b.data(), "TBI\1", 4) == 0;
        if (!csi && !tbi) return std::string(path) + " is neither a .tbi nor a .csi index";
        r.at = 4;
        int minShift = 14, depth = 5, nRef = 0;
        std::vector<std::string> names;
        if (tbi) {
            nRef = r.i32();
            if (!r.ok || nRef < 0 || !tabixNames(r, nRef, names))
                return std::string(path) + ": the index header is damaged";
        } else {
            minShift = r.i32();
            depth = r.i32();
            int32_t laux = r.i32();
            if (!r.ok || laux < 0 || minShift < 1 || depth < 0 || minShift + 3 * depth > 62)
                return std::string(path) + ": the index header is damaged";
            size_t auxEnd = r.at + static_cast<size_t>(laux);
            nRef = 0;
            if (laux >= 28) {
                IndexReader aux{b};
                aux.at = r.at;
                // The sequence names of a tabix-style index ride in its
                // auxiliary data; their number is known from n_ref below.
                r.at = auxEnd;
                nRef = r.i32();
                if (!r.ok || nRef < 0 || !tabixNames(aux, nRef, names) || aux.at > auxEnd)
                    return std::string(path) + ": the names in the index are damaged";
            } else {
                r.at = auxEnd;
                nRef = r.i32();
                if (!r.ok) return std::string(path) + ": the index header is damaged";
            }
        }
        int ref = -1;
        for (int i = 0; i < static_cast<int>(names.size()); ++i)
            if (names[static_cast<size_t>(i)] == chrom) ref = i;
        if (ref < 0) return std::string();
        // The bins that may overlap [beg, end), level by level.
        auto overlaps = [&](uint64_t bin) {
            int64_t e = end - 1;
            uint64_t t = 0;
            int s = minShift + depth * 3;
            for (int l = 0; l <= depth; s -= 3, t += uint64_t{1} << (l * 3), ++l) {
                uint64_t lo = t + static_cast<uint64_t>(beg >> s), hi = t + static_cast<uint64_t>(e >> s);
                if (bin >= lo && bin <= hi) return true;
            }
            return false;
        };
        uint64_t limit = ((uint64_t{1} << ((depth + 1) * 3)) - 1) / 7;
        for (int i = 0; i < nRef && r.ok; ++i) {
            int32_t nBin = r.i32();
            uint64_t minOffset = 0;
            std::vector<std::pair<uint64_t, uint64_t>> chunks;
            for (int j = 0; j < nBin && r.ok; ++j) {
                uint64_t bin = static_cast<uint32_t>(r.i32());
                uint64_t loffset = csi ? r.u64() : 0;
                int32_t nChunk = r.i32();
                bool wanted = i == ref && bin < limit && overlaps(bin);
                for (int c = 0; c < nChunk && r.ok; ++c) {
                    uint64_t cb = r.u64(), ce = r.u64();
                    if (wanted) chunks.emplace_back(std::max(cb, loffset), ce);
                }
            }
            if (tbi) {
                int32_t nIntv = r.i32();
                for (int k = 0; k < nIntv && r.ok; ++k) {
                    uint64_t off = r.u64();
                    if (i == ref && k == std::min<int64_t>(beg >> 14, nIntv - 1)) minOffset = off;
                }
            }
            if (i != ref) continue;
            for (const auto& c : chunks) {
                if (c.second <= minOffset) continue;
                uint64_t cb = std::max(c.first, minOffset);
                if (!found || cb < first) first = cb;
                if (!found || c.second > last) last = c.second;
                found = true;
            }
            break;
        }
        if (!r.ok) return std::string(path) + " ends inside its own index entries (truncated?)";
        return std::string();
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (...) {
        return "reading the index failed";
    }
}

namespace {

// ---- Joining ----

// Copies the bytes of `in` from where it stands to byte `end` to `out`, in
// the kernel where it can (the bytes then never pass through this
// process), else through a buffer.
bool copyUpTo(FILE* in, uint64_t end, FILE* out) {
    if (std::fflush(out) != 0) return false;
    int from = fileno(in), to = fileno(out);
    const off_t at = std::ftell(in);
    if (at < 0 || lseek(from, at, SEEK_SET) < 0 || static_cast<uint64_t>(at) > end) return false;
    size_t left = static_cast<size_t>(end - static_cast<uint64_t>(at));
    ssize_t moved = 0;
    while (left > 0 && (moved = copy_file_range(from, nullptr, to, nullptr, left, 0)) > 0)
        left -= static_cast<size_t>(moved);
    if (left == 0) return true;
    std::vector<unsigned char> buf(1 << 22);
    while (left > 0) {
        ssize_t got = read(from, buf.data(), std::min(buf.size(), left));
        if (got <= 0) return false;
        left -= static_cast<size_t>(got);
        for (ssize_t done = 0; done < got;) {
            ssize_t w = write(to, buf.data() + done, static_cast<size_t>(got - done));
            if (w <= 0) return false;
            done += w;
        }
    }
    return true;
}

// Appends the last line of `rows` rows to `out` (with the block that ends
// a BGZF file when `gzip`).
bool writeTrailer(FILE* out, bool gzip, double rows) {
    std::string line = trailerLine(rows), packed;
    if (gzip) {
        if (!appendBgzf(line.data(), line.size(), packed)) return false;
        packed.append(reinterpret_cast<const char*>(bgzfEnd), sizeof bgzfEnd);
        line.swap(packed);
    }
    return std::fseek(out, 0, SEEK_END) == 0 && std::fwrite(line.data(), 1, line.size(), out) == line.size();
}

// Moves `in` past its header: the first line of plain text, or the first
// gzip member, which must inflate to that one line.
bool skipHeader(FILE* in, bool gzip, const std::string& path, std::string& error) {
    if (!gzip) {
        int c;
        while ((c = std::fgetc(in)) != EOF && c != '\n') {
        }
        return true;
    }
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit2(&z, 16 + 15) != Z_OK) {
        error = "cannot start to inflate";
        return false;
    }
    std::vector<unsigned char> in8(1 << 16);
    std::vector<unsigned char> text(1 << 16);
    long consumed = 0;
    size_t lines = 0, inflated = 0;
    int rc = Z_OK;
    char last = 0;
    while (rc != Z_STREAM_END) {
        size_t got = std::fread(in8.data(), 1, in8.size(), in);
        if (got == 0) break;
        z.next_in = in8.data();
        z.avail_in = static_cast<uInt>(got);
        while (z.avail_in > 0 && rc != Z_STREAM_END) {
            z.next_out = text.data();
            z.avail_out = static_cast<uInt>(text.size());
            rc = inflate(&z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END) break;
            size_t n = text.size() - z.avail_out;
            for (size_t i = 0; i < n; ++i) lines += text[i] == '\n';
            if (n) last = static_cast<char>(text[n - 1]);
            inflated += n;
        }
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        consumed += static_cast<long>(got - z.avail_in);
        if (rc == Z_STREAM_END) break;
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END || lines != 1 || last != '\n') {
        error = path + ": its header line is not a gzip member of its own, as the " +
                "parts written by hw_snps() have it";
        return false;
    }
    return std::fseek(in, consumed, SEEK_SET) == 0;
}

}  // namespace

std::string joinFiles(const char* const* parts, int n, bool gzip, bool append,
                      const char* outPath) noexcept {
    try {
        std::string error;
        double rows = 0;
        uint64_t end = 0;
        if (append && !findTrailer(outPath, gzip, end, rows, error)) return error;
        FILE* out = std::fopen(outPath, append ? "r+b" : "wb");
        if (!out) return std::string("cannot write ") + outPath + ": " + std::strerror(errno);
        if (append && ftruncate(fileno(out), static_cast<off_t>(end)) != 0)
            error = std::string("cannot write ") + outPath + ": " + std::strerror(errno);
        if (append && error.empty() && std::fseek(out, 0, SEEK_END) != 0)
            error = std::string("cannot write ") + outPath;
        for (int k = 0; k < n && error.empty(); ++k) {
            double partRows = 0;
            if (!findTrailer(parts[k], gzip, end, partRows, error)) break;
            FILE* in = std::fopen(parts[k], "rb");
            if (!in) {
                error = std::string("cannot open ") + parts[k] + ": " + std::strerror(errno);
                break;
            }
            if (((k == 0 && !append) || skipHeader(in, gzip, parts[k], error)) && !copyUpTo(in, end, out) &&
                error.empty())
                error = std::string("cannot copy ") + parts[k] + " to " + outPath;
            std::fclose(in);
            rows += partRows;
        }
        if (error.empty() && !writeTrailer(out, gzip, rows)) error = std::string("cannot write ") + outPath;
        if (std::fclose(out) != 0 && error.empty()) error = std::string("cannot write ") + outPath;
        return error;
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (...) {
        return "joining the parts failed";
    }
}


std::string endRows(const char* path, bool gzip, double end, double rows) noexcept {
    try {
        uint64_t at = 0;
        double stated = 0;
        std::string error;
        if (!findTrailer(path, gzip, at, stated, error)) return error;
        if (!(end >= 0 && end <= static_cast<double>(at) && rows >= 0 && rows < 1e18))
            return std::string(path) + " is not cut at byte " + std::to_string(end) +
                   ": its rows end at byte " + std::to_string(at);
        FILE* out = std::fopen(path, "r+b");
        if (!out) return std::string("cannot write ") + path + ": " + std::strerror(errno);
        if (ftruncate(fileno(out), static_cast<off_t>(end)) != 0 || !writeTrailer(out, gzip, rows))
            error = std::string("cannot write ") + path + ": " + std::strerror(errno);
        if (std::fclose(out) != 0 && error.empty()) error = std::string("cannot write ") + path;
        return error;
    } catch (...) {
        return "out of memory";
    }
}

