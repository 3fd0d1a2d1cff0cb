// The files that a run writes (run_outputs.cpp): what a path names, and
// the temporaries that rows are written under before a rename publishes
// them, removed on SIGTERM and SIGHUP.
#ifndef ZYGOTAB_RUN_OUTPUTS_H
#define ZYGOTAB_RUN_OUTPUTS_H

#include <string>

// What a path names (links followed): its kind, and for a path that names
// something, which file it is and its size and time of change.
struct FileStatus {
    // "file", "folder", "fifo", "character device", "block device",
    // "socket", "other", or "missing" where the path names nothing.
    const char* kind = "missing";
    char id[64] = "";     // "device:inode"
    char stamp[64] = "";  // the size, a tab, and seconds.nanoseconds of the last change
};
FileStatus fileStatus(const char* path);

// Makes an empty temporary beside the file `target` (at most PATH_MAX
// bytes), its path written to `temporary` (PATH_MAX bytes), removed if the
// process gets SIGTERM or SIGHUP while it holds it. What such a signal
// that could not be caught left beside it is removed first. False with
// `error` set.
bool makeTemporaryFile(const char* target, char* temporary, std::string& error);
// Renames a temporary that makeTemporaryFile made to `target`; false with
// `error` set (a path it did not make is not renamed).
bool publishTemporaryFile(const char* temporary, const char* target, std::string& error);
// Removes a temporary that makeTemporaryFile made and that was not
// published; any other path is left as it is.
void dropTemporaryFile(const char* temporary);

#endif
