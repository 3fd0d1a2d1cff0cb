// What the .Call entries of the R front end share: C++ objects owned by
// external pointers, file paths from R, the R strings of a reader's text,
// and the message of an engine's fault raised as an R error.
//
// An entry turns its R arguments into a call of the engine (which includes
// no header of R) and the result into R objects. An R error jumps over C++
// frames, so the C++ objects an entry uses live on the heap behind an
// external pointer whose finalizer releases them, and an engine's message
// is copied out of its std::string (engineDone) before the error is raised.
#ifndef ZYGOTAB_R_OBJECTS_H
#define ZYGOTAB_R_OBJECTS_H

#include "r_entries.h"
#include "readers.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <typeinfo>

#define R_NO_REMAP
#include <Rinternals.h>

// ---- Objects owned by external pointers ----

// The tag of an external pointer that owns a T: a pointer handed back by R
// is taken for a T only when it carries it, so that an object of another
// kind (another reader's, or any R object) is never deleted as a T.
template <typename T>
SEXP ownedTag() {
    return Rf_install(typeid(T).name());
}

// The T owned by `ptr`, or nullptr when it owns none (not an external
// pointer of a T, or released).
template <typename T>
T* ownedBy(SEXP ptr) {
    if (TYPEOF(ptr) != EXTPTRSXP || R_ExternalPtrTag(ptr) != ownedTag<T>()) return nullptr;
    return static_cast<T*>(R_ExternalPtrAddr(ptr));
}

template <typename T>
void releaseOwned(SEXP ptr) {
    if (T* object = ownedBy<T>(ptr)) {
        delete object;
        R_ClearExternalPtr(ptr);
    }
}

// An external pointer that will own a T, owning none yet (PROTECTed by the
// caller): made before the T, so that no R error can come between the
// T's making and its owner.
template <typename T>
SEXP emptyOwner() {
    SEXP ptr = PROTECT(R_MakeExternalPtr(nullptr, ownedTag<T>(), R_NilValue));
    R_RegisterCFinalizerEx(ptr, releaseOwned<T>, TRUE);
    UNPROTECT(1);
    return ptr;
}

// A new T owned by an external pointer (PROTECTed by the caller): released
// by the garbage collector or at the end of the session, so an R error
// never leaks it.
template <typename T>
SEXP ownedObject(T*& object) {
    SEXP ptr = PROTECT(emptyOwner<T>());
    object = new (std::nothrow) T;
    if (!object) Rf_error("out of memory");
    R_SetExternalPtrAddr(ptr, object);
    UNPROTECT(1);
    return ptr;
}

// The VCF reader that `ptr` (from vcfOpen) owns; an R error when it owns
// none.
VcfReader* vcfReaderOf(SEXP ptr);

// ---- Engine faults ----

// The message of the engine's last fault, kept where no C++ frame owns it.
extern char engineMessage[2048];

// Runs work(error), a call of the engine that reports a fault in `error`,
// in a frame of its own: true when it reported none, else false with the
// message in engineMessage, so that the caller raises it as an R error
// with no destructor left to skip. work must raise no R error.
template <typename Work>
bool engineDone(Work work) {
    std::string error;
    try {
        work(error);
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    } catch (const std::exception& e) {
        error = e.what();
    }
    std::snprintf(engineMessage, sizeof engineMessage, "%s", error.c_str());
    return error.empty();
}

// ---- Arguments ----

// The one path of `path`, "~" expanded (R's buffer, which the next
// expansion reuses).
const char* pathArg(SEXP path);
// A thread count from R, as threadsAllowed() caps it.
int threadsArg(SEXP cores);

// ---- Strings ----

SEXP mkSpan(const char* p, size_t len);
// The string mkSpan makes, made without a jump out of the caller's frame
// (a reader's visit, which holds C++ objects): null where R refuses it (an
// embedded NUL, or memory that ran out).
SEXP spanOrNull(const char* p, size_t len);
// Makes the R strings of a column whose values repeat (chromosomes,
// alleles): the value of the row before and every one-letter value are
// kept, so that most rows need no lookup in R's string cache. The cached
// strings stay reachable through the vector being filled. A string that R
// refuses leaves its element "" and sets `refused`, for the caller to
// raise once its frame holds no C++ object.
struct StringColumn {
    SEXP column;
    SEXP last = nullptr;
    const char* lastText = nullptr;
    size_t lastLen = 0;
    SEXP single[256] = {};
    bool refused = false;

    explicit StringColumn(SEXP c) : column(c) {}
    void set(R_xlen_t i, const char* p, size_t len) {
        SEXP s;
        if (len == 1 && single[static_cast<unsigned char>(p[0])]) {
            s = single[static_cast<unsigned char>(p[0])];
        } else if (last && len == lastLen && (len == 0 || std::memcmp(p, lastText, len) == 0)) {
            s = last;
        } else {
            s = spanOrNull(p, len);
            if (!s) {
                refused = true;
                return;
            }
            if (len == 1) single[static_cast<unsigned char>(p[0])] = s;
        }
        SET_STRING_ELT(column, i, s);
        last = s;
        lastText = p;
        lastLen = len;
    }
};

// A character column of mostly distinct strings built one string at a time
// into R raw vectors (r_altrep_packed.cpp), handed to R as an ALTREP
// character vector that makes an element's CHARSXP only when it is read.
// packedStart leaves the vectors under construction on the protection stack
// (one entry, for the caller to unprotect); packedAdd allocates through
// R_tryCatchError and raises no R error, so it may run in a frame that holds
// C++ objects; packedFinish raises the error of a string R refuses (an
// embedded NUL), or of memory that ran out, and returns the vector.
struct PackedStrings {
    SEXP parts = nullptr;
    PROTECT_INDEX index = 0;
    uint32_t* starts = nullptr;
    R_xlen_t n = 0, count = 0, chunks = 0;
    R_xlen_t refused = -1;  // the first string R would refuse
    unsigned char* chunk = nullptr;
    size_t used = 0, capacity = 0;
    bool failed = false;
};
void packedStart(PackedStrings& b, R_xlen_t n, size_t bytesGuess);
void packedAdd(PackedStrings& b, const char* text, size_t len);
SEXP packedFinish(PackedStrings& b);
// rep(x, each = times) of x, a vector packedFinish made of one or more
// strings: packed too, its bytes shared.
SEXP packedEach(SEXP x, int times);
// The elements of x but those `dropped` (row numbers from 1, ascending,
// each within x), packed, when x is a packed vector not yet unpacked;
// NULL for any other vector.
SEXP packedWithout(SEXP x, const double* dropped, R_xlen_t count);
// rep(sites, each = times) of a character vector, which it reads from
// until R asks for its data (r_altrep_repeated.cpp).
SEXP repeatEach(SEXP sites, int times);

#endif
