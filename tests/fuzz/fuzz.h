// What the fuzz targets share: the bytes of an input as a file that the
// readers open by path, as they open the files of a user. Each target is
// one reader's source compiled with this header and a libFuzzer entry
// (LLVMFuzzerTestOneInput), so that the reader's private parsing functions
// are driven directly, without R; the R-facing wrappers that the source
// also holds are linked against libR but never called.
#ifndef ZYGOTAB_FUZZ_H
#define ZYGOTAB_FUZZ_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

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

#endif
