// The rows of a result of hw_snps() as the engine makes them, whatever
// front end shows them: the numeric columns and their names, what a row's
// note says, and the rules that fill a row from the counts of one group of
// one site. The R columns and every text layout are made from these.
#ifndef ZYGOTAB_ROWS_SCHEMA_H
#define ZYGOTAB_ROWS_SCHEMA_H

#include "readers.h"

#include <string>
#include <vector>

// Numeric columns of a result, in their order in the data frame.
enum Column : int {
    COL_POS = 0, COL_N, COL_A, COL_B, COL_AA, COL_AB, COL_BB, COL_MISSING,
    COL_HET_OBS, COL_HET_EXP, COL_F, COL_P,
    N_COLUMNS = COL_P + 7
};
extern const char* const columnNames[N_COLUMNS];
// The P values of a row from COL_P on: LLR, Prob, U, X2, mid-P, het excess, het deficit.
constexpr int P_LLR = COL_P, P_PROB = COL_P + 1, P_U = COL_P + 2, P_X2 = COL_P + 3,
              P_MIDP = COL_P + 4, P_HET_EXCESS = COL_P + 5, P_HET_DEFICIT = COL_P + 6;

// What a row's note says.
enum NoteKind : unsigned char {
    NOTE_NONE = 0, NOTE_NO_GENOTYPES, NOTE_MONOMORPHIC, NOTE_SINGLE_COPY,
    NOTE_X_TEST, NOTE_X_EMPTY, NOTE_X_ONE,
    NOTE_HAPLOID,   // Y and the mitochondria
    NOTE_X_MANY,    // more than two alleles on X
    NOTE_MANY,      // the test of many alleles, whose own note the row carries
    NOTE_TOO_MANY,  // more alleles than that test takes
    NOTE_UNTESTED   // left untested by the reader (Site::untested)
};

// Calls a row leaves out, for rows that leave out any.
struct Dropped {
    size_t row;
    int haploid, maleHet, unknownSex;
};

// What the test of a site of many alleles adds to its row: the note, and
// the upper bound of a Monte Carlo P value of Prob (NA for other tests).
struct ManyNote {
    size_t row;
    std::string text;
    double upperProb;
};

// One finished row as a sink sees it: its site, the group of samples it
// counts (from 0), its numbers (column c at value[c * stride]), its note
// and what the note adds.
struct RowView {
    const char* text;  // the bytes the site's TextAt point into
    const Site* site;
    int group;
    const double* value;
    size_t stride;
    unsigned char note;               // a NoteKind
    const Dropped* dropped;           // null when the row leaves out no call
    const ManyNote* many;             // what the test of many alleles adds, or null
    double at(int column) const { return value[static_cast<size_t>(column) * stride]; }
};

// The variant's name: its ID, or CHROM:POS where the ID is ".".
void appendSiteName(std::string& s, const char* text, const Site& site);
// Where the sexes of a pass's samples come from, which the note of an X
// variant with no genotypes says: the samples' sexes are known, or not, or
// the counts are given by sex (males' alleles, females' genotypes), where no
// sample is of unknown sex.
enum SexesFrom : int { SEXES_UNKNOWN = 0, SEXES_KNOWN, SEXES_IN_COUNTS };
// The note of a row: its kind, then the calls it left out (`sexes` a
// SexesFrom).
void appendRowNote(std::string& s, const RowView& row, int sexes);

#endif
