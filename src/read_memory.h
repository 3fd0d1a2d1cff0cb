// Variants that a front end holds in memory (genotype counts, or calls it
// has counted), read by the pass as the sites of a file are: a source of
// parts over arrays the front end hands over, and the count of a matrix of
// genotype calls written as text.
#ifndef ZYGOTAB_READ_MEMORY_H
#define ZYGOTAB_READ_MEMORY_H

#include "readers.h"

#include <string>
#include <vector>

// The variants of a source in memory: for each site its texts (in `text`:
// name as its ID, chromosome, position, alleles; any may be empty), kind
// and number of alleles, and for each group of samples its counts in the
// N_COUNT_ROWS layout, or its first N_CALLS rows alone (`countRows`) where
// no row tells the sexes apart; the genotype tables of sites of more than
// two alleles as PartSites holds them (`tableAt` a site and group, SIZE_MAX
// where there is none).
struct MemoryVariants {
    std::string text;
    std::vector<Site> sites;
    int groups = 1;
    int countRows = N_COUNT_ROWS;
    std::vector<int> counts;   // sites x groups x countRows
    std::vector<int> tables;
    std::vector<size_t> tableAt;
};

// A site of many alleles whose calls (over all groups) name exactly two
// alleles, neither REF, off X: the biallelic site of those two, as a VCF
// reader reads one. Changes site s's alleles (texts within its ALT list,
// in `text`) and gives the genotype counts of its tables (at tableAt[g] in
// `tables` for each of `groups` groups) in `counts` (AA, AB, BB a group),
// the table holding every diploid call of the site; false, with nothing
// changed, for any other site.
bool twoCalledAlleles(Site& s, const char* text, const int* tables, const size_t* tableAt,
                      int groups, std::vector<int>& counts);

// A source that reads `variants` (taken over) in parts of one batch. A site
// of many alleles whose calls name two alleles, neither REF, off X, becomes
// the biallelic site of those two, as a VCF reader reads it: its alleles
// and genotype counts (those of its table) are changed in `sites()` before
// any part is read.
class MemorySource : public VariantSource {
public:
    explicit MemorySource(MemoryVariants&& variants);
    bool nextBatch(int threads, int& parts) override;
    void readPart(int p, PartSites& out) override;
    bool unchanged() override { return true; }
    // The sites as the pass reads them, and the bytes of their texts.
    const std::vector<Site>& sites() const { return v.sites; }
    const char* text() const { return v.text.data(); }

private:
    MemoryVariants v;
    bool read = false;
    // Small enough that a few thousand sites spread over the threads.
    static constexpr size_t PART_SITES = 1024;
};

// ---- Genotype calls written as text ----

// The text of one call: `p` null for a missing value of the front end (R's
// NA).
struct CallText {
    const char* p;
    size_t len;
};

// What is wrong with a matrix of calls: the first call that is no call
// (in the order of the matrix, sites within samples), or, with no fault of
// that kind, the first that names an allele past those the site has.
enum CallFaultKind : int {
    CALL_FAULT_NONE = 0,
    CALL_FAULT_NOT_A_CALL,      // neither allele numbers at a separator nor a missing code
    CALL_FAULT_TOO_MANY,        // an allele number past MAX_ALLELES - 1, or more alleles called
    CALL_FAULT_PAST_ALLELES     // an allele number past the site's alleles
};
struct CallFault {
    int kind = CALL_FAULT_NONE;
    size_t site = 0, sample = 0;  // from 0
    int allele = 0;               // the allele named, for the last two kinds
    int siteAlleles = 0;          // the site's alleles, for the last kind
};

// How calls are written: a call is two allele numbers at one of the
// `separators` (whitespace around each part ignored) or a single number (a
// haploid call); a missing code stands for the whole call or for either
// allele (the empty code for the whole call alone).
struct CallCodes {
    std::string separators = "/|";
    std::vector<std::string> missing{".", "NA", ""};
};

// A matrix of calls as a front end holds it: the text of the call of
// sample j at site i is text(data, i, j). Read on the caller's thread.
struct CallMatrix {
    size_t sites = 0, samples = 0;
    CallText (*text)(const void* data, size_t site, size_t sample) = nullptr;
    const void* data = nullptr;
};

// Counts the calls of `calls` into `out` (one group, N_COUNT_ROWS counts a
// site: those of every sample that `sex` keeps (a Sex a sample, SEX_OUT
// leaving it out), and on X those of males and of unknown sex apart). A
// diploid call that names an allele past B is counted in no row of two
// alleles, a haploid one as A; a site of more than two alleles gets the
// table of its diploid calls. `alleles` is each site's number of alleles,
// or null where the sites have none: each then has as many as its highest
// allele called says (two at least), its alleles named by their numbers.
// `out.sites` (one a site, texts and kinds set) gets the alleles. False
// with `fault` set on a call that is none or names an allele the site has
// not.
bool countCallTexts(const CallMatrix& calls, const int* sex, const int* alleles,
                    const CallCodes& codes, MemoryVariants& out, CallFault& fault);

#endif
