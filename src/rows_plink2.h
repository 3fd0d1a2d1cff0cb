// Rows as plink2 writes them, so that a pipeline can swap one tool for the
// other: the .hardy and .hardy.x reports of --hardy, and the variant list
// that --hwe with --write-snplist leaves.
#ifndef ZYGOTAB_ROWS_PLINK2_H
#define ZYGOTAB_ROWS_PLINK2_H

#include "pass.h"
#include "rows_filter.h"

#include <string>
#include <vector>

// The column sets of plink2's --hardy cols=, in the order they are written.
enum HardyColumnSet : unsigned {
    HARDY_CHROM = 1u << 0, HARDY_POS = 1u << 1, HARDY_REF = 1u << 2, HARDY_ALT1 = 1u << 3,
    HARDY_ALT = 1u << 4, HARDY_AX = 1u << 5, HARDY_GCOUNTS = 1u << 6,
    HARDY_GCOUNT1COL = 1u << 7, HARDY_HETFREQ = 1u << 8, HARDY_SEXAF = 1u << 9,
    HARDY_P = 1u << 10
};
constexpr unsigned HARDY_DEFAULT_COLUMNS =
    HARDY_CHROM | HARDY_AX | HARDY_GCOUNTS | HARDY_HETFREQ | HARDY_SEXAF | HARDY_P;
// The set named `name` (plink2's names: chrom, pos, ref, alt1, alt, ax,
// gcounts, gcount1col, hetfreq, sexaf, p); 0 for any other.
unsigned hardyColumnSet(const std::string& name);

// The .hardy (output 0) and .hardy.x (output 1) of plink2 --hardy: one row
// for each biallelic variant, X in the second file, Y and the
// mitochondria in neither, chromosomes under plink2's names (X, Y, XY, MT,
// autosomes by number), numbers at 6 significant digits. A variant with no
// genotype has P 1 (mid-P 0.5), as plink2 gives it. Sites of more than two
// alleles are left out: plink2 tests each of their alleles against the
// rest, which this test of many alleles does not.
class HardyLayout : public TextLayout {
public:
    HardyLayout(unsigned columns, bool midp) : columns_(columns), midp_(midp) {}
    int outputs() const override { return 2; }
    std::string header(int output) const override;
    void row(std::string* texts, const RowView& row) const override;

private:
    unsigned columns_;
    bool midp_;
};

// What --hwe keeps: variants whose P (mid-P with `midp`) is not below
// `threshold`, and with `keepFewHet` those with fewer heterozygotes than
// expected by the rule of rows_filter.h (samples of up to `copies` allele
// copies).
struct HweFilter {
    double threshold = 0;
    bool midp = false;
    bool keepFewHet = false;
    int copies = 0;
};
// Whether `row` (a site's only row) passes `filter`. Rows with no test
// (Y, the mitochondria, no genotypes, more than two alleles) pass, as they
// do plink2's.
bool passesHwe(const HweFilter& filter, const FewHetRule& fewHet, const RowView& row);

// The IDs of the variants that pass `filter`, one a line, as plink2
// --write-snplist writes them (one output).
class SnpListLayout : public TextLayout {
public:
    explicit SnpListLayout(const HweFilter& filter) : filter_(filter), fewHet_(filter.copies) {}
    std::string header(int output) const override;
    void row(std::string* texts, const RowView& row) const override;

private:
    HweFilter filter_;
    FewHetRule fewHet_;
};

// The outputs of several layouts in one pass, those of the first layout
// first: a report and a variant list from one reading of the file.
class JoinedLayout : public TextLayout {
public:
    explicit JoinedLayout(std::vector<const TextLayout*> layouts);
    int outputs() const override { return total_; }
    std::string header(int output) const override;
    void row(std::string* texts, const RowView& row) const override;
    std::string trailer(int output, double rows) const override;

private:
    // The layout that output `output` belongs to, and its own number there.
    const TextLayout& owner(int output, int& within) const;
    std::vector<const TextLayout*> layouts_;
    std::vector<int> first_;  // the first output of each layout
    int total_ = 0;
};

#endif
