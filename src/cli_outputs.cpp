// The command's outputs, each under a temporary that the engine makes
// beside its target (run_outputs.h) and renames to it at the end.
#include "cli_outputs.h"

#include "run_outputs.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// One output between openOutput and its rename. `file` is null once the stream is closed, which
// tells dropOutputs not to close it again.
struct Temporary {
    std::string path, target;
    FILE* file;
};
// The temporaries that still have to be renamed or removed, shared by the three functions below.
std::vector<Temporary> held;

}  // namespace

bool openOutput(const std::string& target, const std::vector<std::string>& inputs,
                TextOutput& out, std::string& error) {
    const FileStatus status = fileStatus(target.c_str());
    if (std::strcmp(status.kind, "folder") == 0) {
        error = target + " is a folder: --out takes a prefix of files, such as " + target + "/result";
        return false;
    }
    // Compares the identity of the files and not their names, so an input reached by a link or
    // another spelling of its path is recognised. A missing target cannot be an input.
    if (std::strcmp(status.kind, "missing") != 0)
        for (const std::string& in : inputs)
            if (!in.empty() && std::strcmp(fileStatus(in.c_str()).id, status.id) == 0) {
                error = target + " is an input of this run (" + in + "): it is not overwritten; "
                        "give another --out";
                return false;
            }
    char temporary[PATH_MAX];
    if (!makeTemporaryFile(target.c_str(), temporary, error)) return false;
    FILE* f = std::fopen(temporary, "wb");
    if (!f) {
        error = "cannot write " + target + ": " + std::strerror(errno);
        // Not in `held` yet, so dropOutputs would not find it.
        dropTemporaryFile(temporary);
        return false;
    }
    held.push_back({temporary, target, f});
    out.file = f;
    out.path = target;
    out.gzip = false;
    return true;
}

bool publishOutputs(std::vector<TextOutput>& outputs, std::string& error) {
    // These are the same streams as in `held`; cleared so that no caller uses one after it is
    // closed.
    for (TextOutput& o : outputs) o.file = nullptr;
    for (Temporary& t : held) {
        // Closing writes out what is still buffered, so a full disk may show only here. All files
        // are closed before the first rename, so such a failure publishes none.
        const bool closed = std::fclose(t.file) == 0;
        t.file = nullptr;
        if (!closed) {
            error = "cannot write " + t.target + ": " + std::strerror(errno);
            dropOutputs();
            return false;
        }
    }
    while (!held.empty()) {
        if (!publishTemporaryFile(held.front().path.c_str(), held.front().target.c_str(), error)) {
            dropOutputs();
            return false;
        }
        // Taken off once renamed: if a later rename fails, dropOutputs removes the rest and the
        // files already published stay.
        held.erase(held.begin());
    }
    return true;
}

void dropOutputs() {
    for (Temporary& t : held) {
        if (t.file) std::fclose(t.file);
        dropTemporaryFile(t.path.c_str());
    }
    // Makes a second call harmless, such as the one at exit.
    held.clear();
}
