// What makes a file the one it was: its inode, size and modification time
// to the nanosecond, which R's file.info() does not give whole. The parts
// that shards write record these of every input, so that a part is taken
// again only while the input is the one it was made from.
#include "zygotab.h"

#include <Rinternals.h>
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>

SEXP fileIdentity(SEXP paths) {
    if (!Rf_isString(paths)) Rf_error("the files must be paths");
    int n = Rf_length(paths);
    SEXP out = PROTECT(Rf_allocVector(STRSXP, n));
    for (int k = 0; k < n; ++k) {
        SEXP path = STRING_ELT(paths, k);
        struct stat st;
        if (path == NA_STRING ||
            stat(R_ExpandFileName(Rf_translateChar(path)), &st) != 0) {
            SET_STRING_ELT(out, k, NA_STRING);
            continue;
        }
        // Whole numbers as text: an inode or a time in nanoseconds can
        // pass 2^53, where a double would round it.
        char text[128];
        std::snprintf(text, sizeof text, "%" PRIuMAX "\t%" PRIdMAX "\t%" PRIdMAX ".%09ld",
                      static_cast<uintmax_t>(st.st_ino), static_cast<intmax_t>(st.st_size),
                      static_cast<intmax_t>(st.st_mtim.tv_sec),
                      static_cast<long>(st.st_mtim.tv_nsec));
        SET_STRING_ELT(out, k, Rf_mkChar(text));
    }
    UNPROTECT(1);
    return out;
}
