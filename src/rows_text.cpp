// The rules of the text of result rows (rows_text.h): escapes, the last
// line, BGZF blocks, and the parser of rows read back.
#include "rows_text.h"
#include "zygotab.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#ifdef ZYGOTAB_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace {

const char TRAILER[] = "#rows\t";
constexpr size_t TRAILER_LEN = sizeof TRAILER - 1;

// The text a BGZF block takes at most: what bgzip takes, so that a block
// that does not compress still fits in 64 KiB with its header and trailer.
constexpr size_t BLOCK_TEXT = 0xff00;
constexpr size_t BLOCK_MOST = 65536;
constexpr size_t HEADER = 18, FOOTER = 8;

void putLittle(std::string& out, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// The CRC-32 of `crc`'s bytes followed by [p, p + n).
uint32_t crcOf(const char* p, size_t n, uint32_t crc = 0) {
#ifdef ZYGOTAB_HAVE_LIBDEFLATE
    return libdeflate_crc32(crc, p, n);
#else
    return static_cast<uint32_t>(crc32(crc, reinterpret_cast<const unsigned char*>(p), static_cast<uInt>(n)));
#endif
}

// The deflate compressor of a run of blocks, at the fastest level: the rows
// of a genome are written as fast as they are tested.
#ifdef ZYGOTAB_HAVE_LIBDEFLATE
struct Deflater {
    libdeflate_compressor* c = libdeflate_alloc_compressor(1);
    Deflater() = default;
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    ~Deflater() {
        if (c) libdeflate_free_compressor(c);
    }
    bool ready() const { return c != nullptr; }
    // Compressed size, or 0 when it does not fit in `room`.
    size_t deflate(const char* in, size_t n, char* out, size_t room) {
        return libdeflate_deflate_compress(c, in, n, out, room);
    }
};
#else
struct Deflater {
    z_stream z;
    bool started;
    Deflater() {
        std::memset(&z, 0, sizeof z);
        started = deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    ~Deflater() {
        if (started) deflateEnd(&z);
    }
    bool ready() const { return started; }
    size_t deflate(const char* in, size_t n, char* out, size_t room) {
        if (deflateReset(&z) != Z_OK) return 0;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
        z.avail_in = static_cast<uInt>(n);
        z.next_out = reinterpret_cast<Bytef*>(out);
        z.avail_out = static_cast<uInt>(room);
        return ::deflate(&z, Z_FINISH) == Z_STREAM_END ? static_cast<size_t>(z.total_out) : 0;
    }
};
#endif

// Appends one block of the n <= BLOCK_TEXT bytes at p: compressed, or
// stored as they are where compressing does not make them fit.
void appendBlock(Deflater& d, const char* p, size_t n, std::string& out) {
    const size_t at = out.size();
    out.resize(at + BLOCK_MOST);
    static const unsigned char head[16] = {0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 0xff, 6, 0, 'B', 'C', 2, 0};
    std::memcpy(&out[at], head, sizeof head);
    const size_t room = BLOCK_MOST - HEADER - FOOTER;
    size_t size = d.deflate(p, n, &out[at + HEADER], room);
    if (size == 0) {  // a stored block: final, its length and the length's complement
        out[at + HEADER] = 1;
        putLittle(out, at + HEADER + 1, static_cast<uint32_t>(n), 2);
        putLittle(out, at + HEADER + 3, static_cast<uint32_t>(~n & 0xffff), 2);
        std::memcpy(&out[at + HEADER + 5], p, n);
        size = n + 5;
    }
    const size_t block = HEADER + size + FOOTER;
    putLittle(out, at + 16, static_cast<uint32_t>(block - 1), 2);
    putLittle(out, at + HEADER + size, crcOf(p, n), 4);
    putLittle(out, at + HEADER + size + 4, static_cast<uint32_t>(n), 4);
    out.resize(at + block);
}

const char* const escapedAs = "tnr\\#";
const char* const escapedChars = "\t\n\r\\#";

// The byte that the escape "\c" stands for, or -1.
int unescaped(char c) {
    const char* at = std::strchr(escapedAs, c);
    return c && at ? escapedChars[at - escapedAs] : -1;
}

std::string lineName(double line) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", line);
    return buf;
}

// A field as a message quotes it: at most 40 bytes, control bytes as \xNN.
std::string quoted(const char* p, size_t n) {
    std::string s = "\"";
    for (size_t i = 0; i < n && i < 40; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            s += hex;
        } else {
            s += static_cast<char>(c);
        }
    }
    if (n > 40) s += "...";
    return s + "\"";
}

// The number of the field [p, e), as the pass writes numbers; false when
// it is none.
bool readNumber(const char* p, const char* e, double& x) {
    const size_t n = static_cast<size_t>(e - p);
    if (n == 2 && p[0] == 'N' && p[1] == 'A') {
        x = naReal();
        return true;
    }
    if (n == 0 || *p == '+' || *p == ' ') return false;
    // Counts, positions and the like are whole numbers: read exactly so,
    // without the general parse.
    if (n <= 15) {
        uint64_t v = 0;
        const char* d = p;
        while (d < e && static_cast<unsigned char>(*d - '0') < 10) v = v * 10 + static_cast<uint64_t>(*d++ - '0');
        if (d == e) {
            x = static_cast<double>(v);
            return true;
        }
    }
    auto r = std::from_chars(p, e, x, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {  // beyond a double: as R reads it
        x = std::strtod(std::string(p, n).c_str(), nullptr);
        return r.ptr == e;
    }
    return r.ec == std::errc() && r.ptr == e;
}

}  // namespace

bool unescapeText(const char* p, size_t n, std::string& out) {
    out.clear();
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != '\\') {
            out += p[i];
            continue;
        }
        const int u = i + 1 < n ? unescaped(p[i + 1]) : -1;
        if (u < 0) return false;
        out += static_cast<char>(u);
        ++i;
    }
    return true;
}

std::string fileCrc(const char* path, uint32_t& crc) noexcept {
    crc = 0;
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) return std::string("cannot read ") + path + ": " + std::strerror(errno);
    std::string error;
    try {
        std::vector<char> chunk(size_t{1} << 22);
        for (off_t at = 0;;) {
            const ssize_t got = pread(fd, chunk.data(), chunk.size(), at);
            if (got < 0) {
                error = std::string("cannot read ") + path + ": " + std::strerror(errno);
                break;
            }
            if (got == 0) break;
            crc = crcOf(chunk.data(), static_cast<size_t>(got), crc);
            at += got;
        }
    } catch (...) {
        error = "out of memory";
    }
    close(fd);
    return error;
}

void appendNumber(std::string& s, double x) {
    if (std::isnan(x)) {
        s += isNaReal(x) ? "NA" : "NaN";
        return;
    }
    char buf[32];
    // 17 significant digits: what R reads back as the same double.
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 17);
    s.append(buf, static_cast<size_t>(r.ptr - buf));
}

void appendEscaped(std::string& s, const char* p, size_t n) {
    const char* end = p + n;
    while (p < end) {
        const char* run = p;
        while (p < end && *p != '\t' && *p != '\n' && *p != '\r' && *p != '\\' && *p != '#') ++p;
        s.append(run, static_cast<size_t>(p - run));
        if (p == end) break;
        s += '\\';
        s += escapedAs[std::strchr(escapedChars, *p) - escapedChars];
        ++p;
    }
}

std::string trailerLine(double rows) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%.0f\n", TRAILER, rows);
    return buf;
}

double trailerRows(const char* p, size_t n) {
    if (n <= TRAILER_LEN || std::memcmp(p, TRAILER, TRAILER_LEN) != 0 || n - TRAILER_LEN > 18)
        return -1;
    double rows = 0;
    for (size_t i = TRAILER_LEN; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return -1;
        rows = rows * 10 + (p[i] - '0');
    }
    return rows;
}

const unsigned char bgzfEnd[28] = {0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 0xff, 6, 0, 0x42, 0x43,
                                   2,    0,    0x1b, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};

bool appendBgzf(const char* text, size_t n, std::string& out) {
    Deflater d;
    if (!d.ready()) return false;
    for (size_t at = 0; at < n; at += BLOCK_TEXT)
        appendBlock(d, text + at, std::min(BLOCK_TEXT, n - at), out);
    return true;
}

bool ResultLayout::index() {
    slot.assign(kinds.size(), 0);
    numbers = texts = 0;
    for (size_t j = 0; j < kinds.size(); ++j) {
        if (kinds[j] == RESULT_NUMBER) slot[j] = numbers++;
        else if (kinds[j] == RESULT_TEXT) slot[j] = texts++;
        else return false;
    }
    return names.size() == kinds.size() && !kinds.empty();
}

bool parseResultRows(const ResultLayout& layout, const char* p, const char* end, double firstLine,
                     double* const* numbers, std::vector<TextCells>& text, std::string& error) {
    const size_t k = layout.kinds.size();
    double line = firstLine;
    if (p < end && end[-1] != '\n') {  // the caller passes whole lines only
        error = "the rows end in no line break";
        return false;
    }
    // Bytes that end a field, or that text cannot pass as they are.
    static const struct Stops {
        bool field[256] = {}, text[256] = {};
        Stops() {
            field[static_cast<unsigned char>('\t')] = field[static_cast<unsigned char>('\n')] = true;
            text[static_cast<unsigned char>('\t')] = text[static_cast<unsigned char>('\n')] = true;
            text[static_cast<unsigned char>('\\')] = text[0] = true;
        }
    } stops;
    for (size_t row = 0; p < end; ++row, line += 1) {
        for (size_t j = 0; j < k; ++j) {
            const char* f = p;
            const bool isText = layout.kinds[j] == RESULT_TEXT;
            // Every line ends in a line break, which stops the scan.
            bool plain = true;  // text with no byte to unescape or refuse
            if (isText) {
                while (!stops.text[static_cast<unsigned char>(*p)]) ++p;
                if (*p == '\\' || *p == '\0') {
                    plain = false;
                    while (!stops.field[static_cast<unsigned char>(*p)]) ++p;
                }
            } else {
                while (!stops.field[static_cast<unsigned char>(*p)]) ++p;
            }
            const bool lineEnds = *p == '\n';
            if (lineEnds != (j + 1 == k)) {
                size_t fields = j + 1;
                if (!lineEnds)
                    for (; p < end && *p != '\n'; ++p) fields += *p == '\t';
                error = "line " + lineName(line) + " has " + std::to_string(fields) +
                        " fields; the header names " + std::to_string(k);
                return false;
            }
            const int slot = layout.slot[j];
            if (layout.kinds[j] == RESULT_NUMBER) {
                if (!readNumber(f, p, numbers[slot][row])) {
                    error = "line " + lineName(line) + ": column " + layout.names[j] + " holds " +
                            quoted(f, static_cast<size_t>(p - f)) + ", which is not a number";
                    return false;
                }
            } else if (plain) {
                TextCells& cells = text[static_cast<size_t>(slot)];
                cells.bytes.insert(cells.bytes.end(), f, p);
                cells.ends.push_back(cells.bytes.size());
            } else {
                TextCells& cells = text[static_cast<size_t>(slot)];
                for (const char* c = f; c < p; ++c) {
                    char b = *c;
                    if (b == '\0') {
                        error = "line " + lineName(line) + ": column " + layout.names[j] +
                                " holds a NUL byte, which no text of a result holds";
                        return false;
                    }
                    if (b == '\\') {
                        const int u = c + 1 < p ? unescaped(c[1]) : -1;
                        if (u < 0) {
                            error = "line " + lineName(line) + ": column " + layout.names[j] + " holds " +
                                    quoted(f, static_cast<size_t>(p - f)) +
                                    ", whose backslash starts none of the escapes written (\\t \\n \\r \\\\ \\#)";
                            return false;
                        }
                        b = static_cast<char>(u);
                        ++c;
                    }
                    cells.bytes.push_back(b);
                }
                cells.ends.push_back(cells.bytes.size());
            }
            ++p;
        }
    }
    return true;
}
