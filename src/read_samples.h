// The sample lists of PLINK files, .fam and .psam, parsed from their bytes
// with no R API: a list of a million samples costs its bytes and a few
// numbers a sample, not an R string a field.
#ifndef ZYGOTAB_READ_SAMPLES_H
#define ZYGOTAB_READ_SAMPLES_H

#include <cstddef>
#include <string>
#include <vector>

// Where a field lies in the file's bytes.
struct SampleField {
    size_t at;
    size_t len;
};

// The samples of a .fam or .psam, in file order: IDs, sex codes (1 male,
// 2 female, 3 unknown) and whether each is a founder (1: father and mother
// both "0", or no PAT and MAT columns in a .psam; 0: a parent named,
// whether or not the file lists it), and of a .fam (or a .psam without a header, which
// is read as one) the family IDs and phenotypes.
struct SampleFile {
    std::vector<char> text;  // the file's bytes, which the fields point into
    std::vector<SampleField> ids, fids, phenotypes;
    std::vector<int> sexes, founders;
    bool fam = false;        // read as a .fam: fids and phenotypes are filled
    std::string error;
};

// Parses s.text, the bytes of the file `path` (named in messages), as a
// .psam when `psam`, else as a .fam. Lines end at \n, \r\n or \r; fields are
// separated by spaces and tabs. False with s.error set when the file is not
// such a list.
bool parseSampleFile(const char* path, bool psam, SampleFile& s) noexcept;

// The samples a pass counts, as plink counts them: `group` holds each
// sample's group (0 left out, else 1 ..), `sex` its sex (0 left out),
// `founder` whether it is a founder (empty: all are). With `foundersOnly`
// a sample with a parent is left out too (group and sex 0). Counts the
// samples that `group` includes (`included`) and those of them left out
// for having a parent (`nonfounders`).
void countFoundersOnly(std::vector<int>& group, std::vector<int>& sex,
                       const std::vector<int>& founder, bool foundersOnly, size_t& included,
                       size_t& nonfounders);

#endif
