// The reader of genepop files: a title line, the locus names (one a line,
// or several separated by commas), then each population after a line
// "Pop" (any case), its individuals "name, 0102 003003 ..." (a line
// without a comma carries on the genotypes of the one above). Each diploid
// locus codes its alleles with 2 or 3 digits (genotypes of 4 or 6), 0 for
// a missing allele; a locus of one code per individual is haploid and left
// out. R's read_genepop() and the command's `genepop` read files by this
// one rule. Nothing here includes a header of R.
#ifndef ZYGOTAB_READ_GENEPOP_H
#define ZYGOTAB_READ_GENEPOP_H

#include <string>
#include <vector>

// The genotypes of one diploid locus: each individual's genotype as the
// file writes it, empty where either allele is missing, and the digits of
// one allele code (2 or 3; 0 where no individual is typed).
struct GenepopLocus {
    std::string name;
    int digits = 0;
    std::vector<std::string> genotypes;
};

struct GenepopFile {
    std::string title;
    std::vector<GenepopLocus> loci;       // the diploid loci, in the file's order
    std::vector<std::string> haploid;     // the names of the loci left out
    std::string note;                     // what the reader is told of them; empty for none
    std::vector<std::string> individuals; // names, as the file gives them
    std::vector<int> population;          // of each individual, from 0
    // Each population takes the name of its last individual ("pop" and its
    // number where that is empty), made unique by "_1", "_2", ...
    std::vector<std::string> populations;
};

// Reads the genepop file at `path`; false with `error` naming the file
// (by its base name) and, where it is one line's fault, the line.
bool readGenepop(const char* path, GenepopFile& out, std::string& error);

// The allele codes of genotype `g` of a locus of `digits` digits an
// allele: its first and its second allele.
inline std::string firstAllele(const std::string& g, int digits) {
    return g.substr(0, static_cast<size_t>(digits));
}
inline std::string secondAllele(const std::string& g, int digits) {
    return g.substr(static_cast<size_t>(digits));
}

#endif
