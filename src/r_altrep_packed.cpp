// Character columns of mostly distinct strings (the variant names of a
// pass) kept as their bytes, packed one after another in raw vectors, and
// handed to R as an ALTREP character vector whose R strings are made only
// when an element is asked for. Ten million names then cost their bytes and
// four bytes each, not a CHARSXP each in R's global string cache that every
// later garbage collection walks; a result that is never read element by
// element never makes them at all.
//
// The packed form (data1) is a list: the start of every string within its
// chunk (uint32), how many times in a row each string stands (the rows of
// the populations of a site), then the chunks, raw vectors that each begin
// with a ChunkHead. An element asked for is made into a CHARSXP once and
// kept in a character vector of the full length (data2), as R's own
// deferred strings keep theirs: R's hashing of strings (match, unique, %in%) takes an
// element's address for its identity, so the same element must come back
// as the same CHARSXP for as long as the vector lives. When R asks for the
// data pointer, or an element is set, the remaining elements are made, the
// packed form is let go, and data2 is an ordinary character vector that
// everything reads from. Serialized, the vector is written as an ordinary
// character vector (the class has no serialized state of its own), so
// saveRDS, readRDS and the workers of parallel see plain strings.
#include "r_objects.h"

#include <R_ext/Altrep.h>
#include <R_ext/Rdynload.h>

#include <algorithm>
#include <cmath>

namespace {

R_altrep_class_t packedClass;

// Leads every chunk: the first element whose bytes it holds and how many
// of its bytes (this head included) are taken.
struct ChunkHead {
    int64_t first;
    int64_t used;
};

constexpr R_xlen_t PARTS_FIXED = 2;  // starts, each, then the chunks
constexpr size_t CHUNK_MOST = size_t{1} << 25;
constexpr size_t CHUNK_LEAST = size_t{1} << 12;

SEXP parts(SEXP x) { return R_altrep_data1(x); }
SEXP made(SEXP x) { return R_altrep_data2(x); }
bool unpacked(SEXP x) { return parts(x) == R_NilValue; }

// The strings of packed form p, and the elements they stand for.
R_xlen_t stringCount(SEXP p) {
    return XLENGTH(VECTOR_ELT(p, 0)) / static_cast<R_xlen_t>(sizeof(uint32_t));
}
R_xlen_t eachOf(SEXP p) { return static_cast<R_xlen_t>(REAL(VECTOR_ELT(p, 1))[0]); }
R_xlen_t packedLength(SEXP p) { return stringCount(p) * eachOf(p); }
const uint32_t* startsOf(SEXP p) { return reinterpret_cast<const uint32_t*>(RAW(VECTOR_ELT(p, 0))); }
const ChunkHead* headOf(SEXP chunk) { return reinterpret_cast<const ChunkHead*>(RAW(chunk)); }
R_xlen_t chunkCount(SEXP p) { return XLENGTH(p) - PARTS_FIXED; }

// The bytes of string i of packed form p: its chunk found by bisection on
// the chunks' first strings, its end at the next start or the chunk's end.
void span(SEXP p, R_xlen_t i, const char*& text, size_t& len) {
    R_xlen_t lo = 0, hi = chunkCount(p) - 1;
    while (lo < hi) {
        R_xlen_t mid = (lo + hi + 1) / 2;
        if (headOf(VECTOR_ELT(p, PARTS_FIXED + mid))->first <= i) lo = mid;
        else hi = mid - 1;
    }
    SEXP chunk = VECTOR_ELT(p, PARTS_FIXED + lo);
    const uint32_t* starts = startsOf(p);
    const bool lastInChunk = i + 1 == stringCount(p) ||
                             (lo + 1 < chunkCount(p) &&
                              headOf(VECTOR_ELT(p, PARTS_FIXED + lo + 1))->first == i + 1);
    const size_t end = lastInChunk ? static_cast<size_t>(headOf(chunk)->used) : starts[i + 1];
    text = reinterpret_cast<const char*>(RAW(chunk)) + starts[i];
    len = end - starts[i];
}

// The vector of the elements made so far, made on first need.
SEXP madeOf(SEXP x) {
    SEXP m = made(x);
    if (m == R_NilValue) {
        m = Rf_allocVector(STRSXP, packedLength(parts(x)));
        R_set_altrep_data2(x, m);
    }
    return m;
}

// A string of m that is still to be made holds the empty string, which is
// also the value of an element of no bytes.
bool isMade(SEXP m, R_xlen_t i, size_t len) { return len == 0 || STRING_ELT(m, i) != R_BlankString; }

// The methods of the class, in the order of R_ext/Altrep.h: length,
// element i (made once, then kept), data pointer (all made), set.
R_xlen_t packedLengthMethod(SEXP x) { return unpacked(x) ? XLENGTH(made(x)) : packedLength(parts(x)); }

SEXP packedElt(SEXP x, R_xlen_t i) {
    if (unpacked(x)) return STRING_ELT(made(x), i);
    SEXP m = madeOf(x);
    const char* text;
    size_t len;
    span(parts(x), i / eachOf(parts(x)), text, len);
    if (isMade(m, i, len)) return STRING_ELT(m, i);
    SEXP s = mkSpan(text, len);
    SET_STRING_ELT(m, i, s);
    return s;
}

// Makes every element not made yet, then lets the packed form go.
void unpack(SEXP x) {
    if (unpacked(x)) return;
    SEXP p = parts(x);
    SEXP m = madeOf(x);
    const uint32_t* starts = startsOf(p);
    const R_xlen_t n = stringCount(p), chunks = chunkCount(p), each = eachOf(p);
    for (R_xlen_t c = 0; c < chunks; ++c) {
        SEXP chunk = VECTOR_ELT(p, PARTS_FIXED + c);
        const char* bytes = reinterpret_cast<const char*>(RAW(chunk));
        const R_xlen_t from = headOf(chunk)->first;
        const R_xlen_t to = c + 1 < chunks ? headOf(VECTOR_ELT(p, PARTS_FIXED + c + 1))->first : n;
        for (R_xlen_t i = from; i < to; ++i) {
            const size_t end = i + 1 < to ? starts[i + 1] : static_cast<size_t>(headOf(chunk)->used);
            const size_t len = end - starts[i];
            SEXP s = nullptr;  // reachable through m once set there
            for (R_xlen_t e = i * each; e < (i + 1) * each; ++e)
                if (!isMade(m, e, len)) {
                    if (!s) s = mkSpan(bytes + starts[i], len);
                    SET_STRING_ELT(m, e, s);
                }
        }
    }
    R_set_altrep_data1(x, R_NilValue);
}

void* packedDataptr(SEXP x, Rboolean) {
    unpack(x);
    return STRING_PTR(made(x));
}

const void* packedDataptrOrNull(SEXP x) { return unpacked(x) ? STRING_PTR_RO(made(x)) : nullptr; }

void packedSetElt(SEXP x, R_xlen_t i, SEXP v) {
    unpack(x);
    SET_STRING_ELT(made(x), i, v);
}

// Packed, no element is NA; once unpacked, one may have been set to NA.
int packedNoNA(SEXP x) { return unpacked(x) ? 0 : 1; }

// A copy shares the packed bytes, which no one writes: setting an element
// unpacks the vector set, not its packed form.
SEXP packedDuplicate(SEXP x, Rboolean) {
    if (unpacked(x)) return nullptr;  // R copies data2 as any character vector
    return R_new_altrep(packedClass, parts(x), R_NilValue);
}

Rboolean packedInspect(SEXP x, int pre, int deep, int pvec, void (*inspect)(SEXP, int, int, int)) {
    if (unpacked(x)) {
        Rprintf(" zygotab packed strings, unpacked\n");
        inspect(made(x), pre, deep, pvec);
        return TRUE;
    }
    SEXP p = parts(x);
    double bytes = 0;
    for (R_xlen_t c = 0; c < chunkCount(p); ++c)
        bytes += static_cast<double>(XLENGTH(VECTOR_ELT(p, PARTS_FIXED + c)));
    Rprintf(" zygotab packed strings, %.0f strings, each %.0f times, in %.0f bytes of %.0f "
            "chunks, %s\n",
            static_cast<double>(stringCount(p)), static_cast<double>(eachOf(p)), bytes,
            static_cast<double>(chunkCount(p)),
            made(x) == R_NilValue ? "none made" : "some made");
    return TRUE;
}

// The elements of packed form p that `next` gives in turn (each a number
// from 0, of the elements), `count` of them, packed in turn: copied as
// bytes, never made into R strings.
template <typename Next>
SEXP packedGather(SEXP p, R_xlen_t count, Next next) {
    const R_xlen_t each = eachOf(p);
    PackedStrings b;
    packedStart(b, count, static_cast<size_t>(count) * 12);
    // The chunk of the last string taken, from which the next one, most
    // often the string after it, is read without a search.
    const uint32_t* starts = startsOf(p);
    const R_xlen_t strings = stringCount(p), chunks = chunkCount(p);
    R_xlen_t first = 0, end = 0;
    const char* bytes = nullptr;
    size_t used = 0;
    for (R_xlen_t r = 0; r < count; ++r) {
        const R_xlen_t i = next() / each;
        if (i < first || i >= end) {
            R_xlen_t lo = 0, hi = chunks - 1;
            while (lo < hi) {
                R_xlen_t mid = (lo + hi + 1) / 2;
                if (headOf(VECTOR_ELT(p, PARTS_FIXED + mid))->first <= i) lo = mid;
                else hi = mid - 1;
            }
            SEXP chunk = VECTOR_ELT(p, PARTS_FIXED + lo);
            bytes = reinterpret_cast<const char*>(RAW(chunk));
            used = static_cast<size_t>(headOf(chunk)->used);
            first = headOf(chunk)->first;
            end = lo + 1 < chunks ? headOf(VECTOR_ELT(p, PARTS_FIXED + lo + 1))->first : strings;
        }
        const size_t last = i + 1 < end ? starts[i + 1] : used;
        packedAdd(b, bytes + starts[i], last - starts[i]);
    }
    SEXP out = packedFinish(b);
    UNPROTECT(1);
    return out;
}

// The elements `indx` (whole numbers from 1) of a packed vector, packed in
// turn: the rows that a filter keeps of a genome's names are copied as
// bytes. NULL, for R's own subset, where the vector is unpacked or an index
// is NA or out of range (R's subset gives NA there, which packed strings
// do not hold).
SEXP packedExtractSubset(SEXP x, SEXP indx, SEXP) {
    if (unpacked(x) || (TYPEOF(indx) != INTSXP && TYPEOF(indx) != REALSXP)) return nullptr;
    SEXP p = parts(x);
    const R_xlen_t n = packedLength(p), k = XLENGTH(indx);
    if (TYPEOF(indx) == INTSXP) {
        const int* at = INTEGER(indx);
        for (R_xlen_t r = 0; r < k; ++r)
            if (at[r] == NA_INTEGER || at[r] < 1 || at[r] > n) return nullptr;
        return packedGather(p, k, [&at]() { return static_cast<R_xlen_t>(*at++) - 1; });
    }
    const double* at = REAL(indx);
    for (R_xlen_t r = 0; r < k; ++r)
        if (!(at[r] >= 1 && at[r] <= static_cast<double>(n))) return nullptr;
    return packedGather(p, k, [&at]() { return static_cast<R_xlen_t>(*at++) - 1; });
}

struct AllocRequest {
    SEXPTYPE type;
    R_xlen_t length;
};
SEXP allocBody(void* data) {
    const AllocRequest* r = static_cast<const AllocRequest*>(data);
    return Rf_allocVector(r->type, r->length);
}
SEXP allocFailed(SEXP, void*) { return R_NilValue; }

// A new vector, or R_NilValue where R cannot allocate it: the caller's
// frame may hold C++ objects that an R error would jump over.
SEXP allocOrNil(SEXPTYPE type, R_xlen_t length) {
    AllocRequest r = {type, length};
    return R_tryCatchError(allocBody, &r, allocFailed, nullptr);
}

// Makes room for a string of len bytes: a new chunk, each one larger than
// the one before up to CHUNK_MOST, and one that holds the string whatever
// its size. False when R has no memory for it.
bool newChunk(PackedStrings& b, size_t len) {
    if (PARTS_FIXED + b.chunks == XLENGTH(b.parts)) {
        SEXP grown = allocOrNil(VECSXP, PARTS_FIXED + 2 * b.chunks);
        if (grown == R_NilValue) return false;
        for (R_xlen_t i = 0; i < XLENGTH(b.parts); ++i) SET_VECTOR_ELT(grown, i, VECTOR_ELT(b.parts, i));
        b.parts = grown;
        REPROTECT(b.parts, b.index);
    }
    const size_t want = std::max(sizeof(ChunkHead) + len,
                                 std::min(CHUNK_MOST, std::max(CHUNK_LEAST, 2 * b.capacity)));
    SEXP chunk = allocOrNil(RAWSXP, static_cast<R_xlen_t>(want));
    if (chunk == R_NilValue) return false;
    SET_VECTOR_ELT(b.parts, PARTS_FIXED + b.chunks, chunk);
    ++b.chunks;
    b.chunk = RAW(chunk);
    b.capacity = want;
    b.used = sizeof(ChunkHead);
    ChunkHead head = {static_cast<int64_t>(b.count), 0};
    std::memcpy(b.chunk, &head, sizeof head);
    return true;
}

void closeChunk(PackedStrings& b) {
    if (!b.chunks) return;
    ChunkHead head;
    std::memcpy(&head, b.chunk, sizeof head);
    head.used = static_cast<int64_t>(b.used);
    std::memcpy(b.chunk, &head, sizeof head);
}

}  // namespace

void packedStart(PackedStrings& b, R_xlen_t n, size_t bytesGuess) {
    b = PackedStrings();
    b.n = n;
    b.capacity = std::max<size_t>(CHUNK_LEAST, bytesGuess) / 2;  // the first chunk doubles it
    PROTECT_WITH_INDEX(b.parts = Rf_allocVector(VECSXP, PARTS_FIXED + 4), &b.index);
    SET_VECTOR_ELT(b.parts, 0, Rf_allocVector(RAWSXP, n * static_cast<R_xlen_t>(sizeof(uint32_t))));
    SET_VECTOR_ELT(b.parts, 1, Rf_ScalarReal(1));
    b.starts = reinterpret_cast<uint32_t*>(RAW(VECTOR_ELT(b.parts, 0)));
}

void packedAdd(PackedStrings& b, const char* text, size_t len) {
    if (b.failed || b.count >= b.n) return;
    if (b.refused < 0 && std::memchr(text, '\0', len)) b.refused = b.count;
    if ((!b.chunks || b.capacity - b.used < len) && (closeChunk(b), !newChunk(b, len))) {
        b.failed = true;
        return;
    }
    b.starts[b.count++] = static_cast<uint32_t>(b.used);
    std::memcpy(b.chunk + b.used, text, len);
    b.used += len;
}

SEXP packedFinish(PackedStrings& b) {
    if (b.failed) Rf_error("out of memory for %.0f strings", static_cast<double>(b.n));
    if (b.count != b.n)
        Rf_error("packed strings: %.0f of %.0f made", static_cast<double>(b.count), static_cast<double>(b.n));
    if (!b.chunks) return Rf_allocVector(STRSXP, 0);
    closeChunk(b);
    // The last chunk, if largely empty, is copied to one of its own size:
    // the result keeps it as long as it lives.
    SEXP last = VECTOR_ELT(b.parts, PARTS_FIXED + b.chunks - 1);
    if (b.capacity - b.used > CHUNK_LEAST && b.capacity - b.used > b.capacity / 8) {
        SEXP fitted = Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(b.used));
        std::memcpy(RAW(fitted), RAW(last), b.used);
        SET_VECTOR_ELT(b.parts, PARTS_FIXED + b.chunks - 1, fitted);
    }
    SEXP p = PROTECT(Rf_allocVector(VECSXP, PARTS_FIXED + b.chunks));
    for (R_xlen_t i = 0; i < XLENGTH(p); ++i) SET_VECTOR_ELT(p, i, VECTOR_ELT(b.parts, i));
    SEXP out = PROTECT(R_new_altrep(packedClass, p, R_NilValue));
    // R's own refusal, in R's words, as when the strings were made at once.
    if (b.refused >= 0) packedElt(out, b.refused);
    UNPROTECT(2);
    return out;
}

// Registers the class with R, as the library loads.
void registerPackedStrings(DllInfo* dll) {
    packedClass = R_make_altstring_class("packed_strings", "Zygotab", dll);
    R_set_altrep_Length_method(packedClass, packedLengthMethod);
    R_set_altrep_Inspect_method(packedClass, packedInspect);
    R_set_altrep_Duplicate_method(packedClass, packedDuplicate);
    R_set_altvec_Dataptr_method(packedClass, packedDataptr);
    R_set_altvec_Dataptr_or_null_method(packedClass, packedDataptrOrNull);
    R_set_altstring_Elt_method(packedClass, packedElt);
    R_set_altstring_Set_elt_method(packedClass, packedSetElt);
    R_set_altstring_No_NA_method(packedClass, packedNoNA);
    R_set_altvec_Extract_subset_method(packedClass, packedExtractSubset);
}

SEXP packedEach(SEXP x, int times) {
    SEXP p = parts(x);
    SEXP q = PROTECT(Rf_allocVector(VECSXP, XLENGTH(p)));
    for (R_xlen_t i = 0; i < XLENGTH(p); ++i) SET_VECTOR_ELT(q, i, VECTOR_ELT(p, i));
    SET_VECTOR_ELT(q, 1, Rf_ScalarReal(static_cast<double>(eachOf(p)) * times));
    SEXP out = R_new_altrep(packedClass, q, R_NilValue);
    UNPROTECT(1);
    return out;
}

SEXP packedWithout(SEXP x, const double* dropped, R_xlen_t count) {
    if (!ALTREP(x) || !R_altrep_inherits(x, packedClass) || unpacked(x)) return nullptr;
    SEXP p = parts(x);
    R_xlen_t i = -1, d = 0;
    return packedGather(p, packedLength(p) - count, [&]() {
        ++i;
        while (d < count && static_cast<R_xlen_t>(dropped[d]) - 1 == i) ++i, ++d;
        return i;
    });
}
