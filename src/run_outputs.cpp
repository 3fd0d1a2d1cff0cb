// The files that hw_snps() writes: what kind of file a path names and which
// file it is (device and inode, links followed), and the temporaries that
// rows are written under before a rename publishes them.
//
// A temporary lies beside its target under a name of its own,
// ".<name>.<host>.<pid>.<six letters>.incomplete", made with O_EXCL, so that
// two runs given one target never share it. While this process holds any,
// SIGTERM and SIGHUP (what a scheduler's cancel, a walltime and a closed
// terminal send) remove them and then end the process as the signal would
// have; a signal that the process ignores stays ignored. What a signal that
// cannot be caught leaves is removed by the next temporary made for the
// same target on the same host, once the process named in it has ended.
#include "run_outputs.h"

#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The temporaries held: a fixed table, so that the signal handler reads it
// without allocating. A slot is free while its owner is 0; it is filled
// before its owner is set, and its owner cleared before it is reused.
constexpr int MAX_TEMPORARIES = 64;
char temporaryPaths[MAX_TEMPORARIES][PATH_MAX];
volatile sig_atomic_t temporaryOwner[MAX_TEMPORARIES];
int temporariesHeld = 0;

// The signals that remove the temporaries, the dispositions that ours
// replaced, and whether ours is installed for each.
const int CLEANUP_SIGNALS[] = {SIGTERM, SIGHUP};
constexpr int N_CLEANUP_SIGNALS = 2;
struct sigaction replacedActions[N_CLEANUP_SIGNALS];
volatile sig_atomic_t handlerInstalled[N_CLEANUP_SIGNALS];

// Removes the temporaries of this process (a forked child inherits the
// table of its parent, whose files are not its own), puts back the
// disposition ours replaced and raises the signal again under it.
void removeTemporaries(int sig) {
    const pid_t me = getpid();
    for (int i = 0; i < MAX_TEMPORARIES; ++i)
        if (temporaryOwner[i] == me) unlink(temporaryPaths[i]);
    for (int s = 0; s < N_CLEANUP_SIGNALS; ++s)
        if (CLEANUP_SIGNALS[s] == sig && handlerInstalled[s]) {
            sigaction(sig, &replacedActions[s], nullptr);
            handlerInstalled[s] = 0;
        }
    raise(sig);
}

void installHandlers() {
    for (int s = 0; s < N_CLEANUP_SIGNALS; ++s) {
        struct sigaction current;
        if (sigaction(CLEANUP_SIGNALS[s], nullptr, &current) != 0) continue;
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
        struct sigaction ours;
        std::memset(&ours, 0, sizeof ours);
        ours.sa_handler = removeTemporaries;
        sigemptyset(&ours.sa_mask);
        for (int t = 0; t < N_CLEANUP_SIGNALS; ++t) sigaddset(&ours.sa_mask, CLEANUP_SIGNALS[t]);
        if (sigaction(CLEANUP_SIGNALS[s], &ours, &replacedActions[s]) == 0) handlerInstalled[s] = 1;
    }
}

void restoreHandlers() {
    for (int s = 0; s < N_CLEANUP_SIGNALS; ++s)
        if (handlerInstalled[s]) {
            sigaction(CLEANUP_SIGNALS[s], &replacedActions[s], nullptr);
            handlerInstalled[s] = 0;
        }
}

// The slot of the temporary `path` of this process, -1 when it holds none
// of that name: publishing and dropping touch no file but those made here.
int heldSlot(const char* path) {
    const pid_t me = getpid();
    for (int i = 0; i < MAX_TEMPORARIES; ++i)
        if (temporaryOwner[i] == me && std::strcmp(temporaryPaths[i], path) == 0) return i;
    return -1;
}

// Forgets the temporary in `slot`; the handlers go when it was the last.
void forget(int slot) {
    temporaryOwner[slot] = 0;
    if (--temporariesHeld == 0) restoreHandlers();
}

// The host's name up to its first dot, in letters, digits, '-' and '_'.
void hostName(char* out, size_t size) {
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) != 0 || !host[0]) std::strcpy(host, "host");
    size_t n = 0;
    for (const char* c = host; *c && *c != '.' && n + 1 < size; ++c)
        out[n++] = (std::isalnum(static_cast<unsigned char>(*c)) || *c == '-') ? *c : '_';
    out[n] = '\0';
}

// The part of a temporary's name that every temporary of `base` made on
// this host shares: ".<base>.<host>." (base cut to 100 bytes, so that the
// whole name fits in a file name).
void temporaryStem(const char* base, char* out, size_t size) {
    char host[64];
    hostName(host, sizeof host);
    std::snprintf(out, size, ".%.100s.%s.", base, host);
}

// Removes the temporaries of `stem` in folder `dir` whose process has
// ended: what a process that was killed outright left.
void removeLeftovers(const char* dir, const char* stem) {
    DIR* d = opendir(dir);
    if (!d) return;
    const size_t stemLength = std::strlen(stem);
    const char* suffix = ".incomplete";
    const size_t suffixLength = std::strlen(suffix);
    while (const dirent* e = readdir(d)) {
        const char* name = e->d_name;
        const size_t length = std::strlen(name);
        if (length <= stemLength + suffixLength || std::strncmp(name, stem, stemLength) != 0 ||
            std::strcmp(name + length - suffixLength, suffix) != 0)
            continue;
        char* end = nullptr;
        errno = 0;
        const long pid = std::strtol(name + stemLength, &end, 10);
        if (errno || end == name + stemLength || *end != '.' || pid <= 0 || pid == getpid()) continue;
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        char path[PATH_MAX];
        if (std::snprintf(path, sizeof path, "%s/%s", dir, name) < static_cast<int>(sizeof path))
            unlink(path);
    }
    closedir(d);
}

// Six letters that differ from call to call and from process to process.
void randomLetters(char* out) {
    static unsigned long long state = 0;
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    state += 0x9E3779B97F4A7C15ULL ^ (static_cast<unsigned long long>(t.tv_nsec) << 20) ^
             static_cast<unsigned long long>(getpid()) ^ static_cast<unsigned long long>(t.tv_sec);
    unsigned long long z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    const char* letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int i = 0; i < 6; ++i, z /= 62) out[i] = letters[z % 62];
    out[6] = '\0';
}

// Sets `error` to the message of format `format`.
__attribute__((format(printf, 2, 3))) void said(std::string& error, const char* format, ...) {
    char text[2 * PATH_MAX + 256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    error = text;
}

}  // namespace

FileStatus fileStatus(const char* path) {
    FileStatus f;
    struct stat st;
    if (stat(path, &st) != 0) return f;
    f.kind = S_ISREG(st.st_mode)    ? "file"
             : S_ISDIR(st.st_mode)  ? "folder"
             : S_ISFIFO(st.st_mode) ? "fifo"
             : S_ISCHR(st.st_mode)  ? "character device"
             : S_ISBLK(st.st_mode)  ? "block device"
             : S_ISSOCK(st.st_mode) ? "socket"
                                    : "other";
    std::snprintf(f.id, sizeof f.id, "%llu:%llu", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    // Whole numbers as text: a time in nanoseconds passes 2^53, where a
    // double would round it.
    std::snprintf(f.stamp, sizeof f.stamp, "%lld\t%lld.%09ld", static_cast<long long>(st.st_size),
                  static_cast<long long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec));
    return f;
}

bool makeTemporaryFile(const char* path, char* name, std::string& error) {
    char dir[PATH_MAX], base[PATH_MAX];
    const char* slash = std::strrchr(path, '/');
    if (slash) {
        std::snprintf(dir, sizeof dir, "%.*s", static_cast<int>(slash == path ? 1 : slash - path), path);
        std::snprintf(base, sizeof base, "%s", slash + 1);
    } else {
        std::strcpy(dir, ".");
        std::snprintf(base, sizeof base, "%s", path);
    }
    int slot = 0;
    while (slot < MAX_TEMPORARIES && temporaryOwner[slot] != 0) ++slot;
    if (slot == MAX_TEMPORARIES) {
        said(error, "cannot make a temporary beside %s: %d are already open",
                      path, MAX_TEMPORARIES);
        return false;
    }
    char stem[256];
    temporaryStem(base, stem, sizeof stem);
    removeLeftovers(dir, stem);
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char letters[7];
        randomLetters(letters);
        if (std::snprintf(name, PATH_MAX, "%s/%s%ld.%s.incomplete", dir, stem,
                          static_cast<long>(getpid()), letters) >= PATH_MAX) {
            said(error,
                          "cannot make a temporary beside %s: the path is too long", path);
            return false;
        }
        fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        said(error, "cannot write in the folder of %s (%s): %s", path, dir,
                      std::strerror(errno));
        return false;
    }
    close(fd);
    std::strcpy(temporaryPaths[slot], name);
    if (temporariesHeld++ == 0) installHandlers();
    temporaryOwner[slot] = getpid();
    return true;
}

bool publishTemporaryFile(const char* from, const char* to, std::string& error) {
    const int slot = heldSlot(from);
    if (slot < 0) {
        said(error,
                      "%s is not a temporary that this process made: it is not renamed", from);
        return false;
    }
    // Renamed first: a signal between the two finds the name gone.
    if (std::rename(from, to) != 0) {
        said(error, "cannot rename %s to %s: %s", from, to,
                      std::strerror(errno));
        return false;
    }
    forget(slot);
    return true;
}

void dropTemporaryFile(const char* path) {
    const int slot = heldSlot(path);
    if (slot < 0) return;
    unlink(path);
    forget(slot);
}
