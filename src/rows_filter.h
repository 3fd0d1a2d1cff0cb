// The rule of a filter of rows by their P values that keeps variants with
// too few heterozygotes (plink2's --hwe keep-fewhet, hw_filter(keep_fewhet
// = TRUE)): the same for the R package and the command.
#ifndef ZYGOTAB_ROWS_FILTER_H
#define ZYGOTAB_ROWS_FILTER_H

#include "rows_rules.h"

class FewHetRule {
public:
    // For samples of up to `copies` allele copies.
    explicit FewHetRule(int copies) : kernel(copies) {}
    // Whether a variant whose P value `p` (mid-P with `midp`) lies below
    // `threshold` passes for having fewer heterozygotes than expected
    // (hetObs against hetExp). On X (`onX`) the test's P mixes the females'
    // proportions with the difference between the sexes' allele counts, and
    // only the females' part says anything of heterozygotes: there the
    // variant passes unless its P over that of the females' own genotypes
    // AA, AB, BB (the part left to the sexes) lies below the threshold.
    bool passes(double p, double threshold, bool midp, bool onX, double hetObs, double hetExp,
                int AA, int AB, int BB) const;

private:
    SnpKernel kernel;
};

#endif
