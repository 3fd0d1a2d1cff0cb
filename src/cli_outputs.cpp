// The command's outputs under temporaries: ".<name>.<pid>.XXXXXX.incomplete"
// beside the target, made with O_EXCL by mkstemps, so that two runs given
// one target never share one; renamed to the target when the run is done.
#include "cli_outputs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Temporary {
    std::string path, target;
    FILE* file;
};
std::vector<Temporary> held;

const char* const SUFFIX = ".incomplete";

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool openOutput(const std::string& target, const std::vector<std::string>& inputs,
                TextOutput& out, std::string& error) {
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = target + " is a folder: --out takes a prefix of files, such as " + target +
                    "/result";
            return false;
        }
        for (const std::string& in : inputs) {
            struct stat is;
            if (stat(in.c_str(), &is) == 0 && sameFile(st, is)) {
                error = target + " is an input of this run (" + in + "): it is not overwritten; "
                        "give another --out";
                return false;
            }
        }
    }
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash ? slash : 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string name = dir + "/." + base.substr(0, 100) + "." + std::to_string(getpid()) +
                       ".XXXXXX" + SUFFIX;
    std::vector<char> path(name.begin(), name.end());
    path.push_back('\0');
    const int fd = mkstemps(path.data(), static_cast<int>(std::strlen(SUFFIX)));
    if (fd < 0) {
        error = "cannot write in the folder of " + target + " (" + dir + "): " + std::strerror(errno);
        return false;
    }
    // mkstemps makes the file for its owner alone; the file published is
    // made as any other, under the umask.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        unlink(path.data());
        error = "cannot write " + target + ": " + std::strerror(errno);
        return false;
    }
    held.push_back({path.data(), target, f});
    out.file = f;
    out.path = target;
    out.gzip = false;
    return true;
}

bool publishOutputs(std::vector<TextOutput>& outputs, std::string& error) {
    for (Temporary& t : held) {
        const bool closed = std::fclose(t.file) == 0;
        t.file = nullptr;
        if (!closed) {
            error = "cannot write " + t.target + ": " + std::strerror(errno);
            dropOutputs();
            return false;
        }
    }
    for (TextOutput& o : outputs) o.file = nullptr;
    while (!held.empty()) {
        const Temporary& t = held.front();
        if (std::rename(t.path.c_str(), t.target.c_str()) != 0) {
            error = "cannot rename " + t.path + " to " + t.target + ": " + std::strerror(errno);
            dropOutputs();
            return false;
        }
        held.erase(held.begin());
    }
    return true;
}

void dropOutputs() {
    for (Temporary& t : held) {
        if (t.file) std::fclose(t.file);
        unlink(t.path.c_str());
    }
    held.clear();
}
