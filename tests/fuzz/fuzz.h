// What the fuzz targets share: the bytes of an input as a file that the
// readers open by path, as they open the files of a user. Each target is
// one reader's source compiled with this header and a libFuzzer entry
// (LLVMFuzzerTestOneInput), so that the reader's private parsing functions
// are driven directly, without R. The readers call nothing of R; the core
// of threads that they share still takes its host from the R front end,
// and is linked against libR for it.
#ifndef ZYGOTAB_FUZZ_H
#define ZYGOTAB_FUZZ_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "readers.h"

// An anonymous in-memory file holding the input, named by /proc/self/fd.
class InputFile {
public:
    InputFile(const uint8_t* data, size_t size) {
        fd_ = memfd_create("zygotab-fuzz", MFD_CLOEXEC);
        if (fd_ < 0) return;
        for (size_t done = 0; done < size;) {
            ssize_t n = write(fd_, data + done, size - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~InputFile() {
        if (fd_ >= 0) close(fd_);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    bool ok() const { return fd_ >= 0; }
    const char* path() const { return path_.c_str(); }

private:
    int fd_ = -1;
    std::string path_;
};

// Reads every batch of `source` as a pass does, and traps when a part's
// tables or notes lie outside what the pass reads of them. False on the
// source's first fault (a refused input).
inline bool readWholeSource(VariantSource& source, int groups) {
    std::vector<PartSites> parts;
    for (int batch = 0; batch < 100000; ++batch) {
        int n = 0;
        if (!source.nextBatch(2, n)) return false;
        if (n == 0) return true;
        parts.resize(static_cast<size_t>(n));
        for (int p = 0; p < n; ++p) source.readPart(p, parts[static_cast<size_t>(p)]);
        source.afterParts(parts);
        for (const PartSites& ps : parts) {
            if (!ps.error.empty()) return false;
            const size_t g = static_cast<size_t>(groups);
            if (ps.counts.size() != ps.sites.size() * g * N_COUNT_ROWS) __builtin_trap();
            for (size_t i = 0; i < ps.sites.size(); ++i) {
                const Site& s = ps.sites[i];
                if (s.untested < 0 || s.untested >= N_UNTESTED) __builtin_trap();
                if (ps.tableAt.empty()) continue;
                const size_t m = static_cast<size_t>(tableSide(s));
                for (size_t k = 0; k < g; ++k) {
                    size_t at = ps.tableAt[i * g + k];
                    if (at != SIZE_MAX && at + tableLead(s) + m * (m + 1) / 2 > ps.tables.size())
                        __builtin_trap();
                }
            }
        }
    }
    return true;
}

#endif
