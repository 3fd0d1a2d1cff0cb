// The flags of the subcommands of `zygotab`: those of `hardy` named as
// plink2 names the same things.
#ifndef ZYGOTAB_CLI_ARGS_H
#define ZYGOTAB_CLI_ARGS_H

#include <string>

// What the genotypes are read from.
enum InputKind { INPUT_NONE, INPUT_BED, INPUT_PGEN, INPUT_VCF, INPUT_BCF };

struct HardyOptions {
    InputKind input = INPUT_NONE;
    std::string inputPath;        // the prefix of --bfile/--pfile, the file of --vcf/--bcf
    std::string out = "zygotab";  // the prefix of the outputs; "-" for standard output
    int threads = 0;              // 0: every core
    double seed = 1;              // --seed: of the Monte Carlo draws of sites of many alleles
    std::string chrom;            // --chr, or the chromosome of --region
    double fromBp = 0, toBp = -1; // -1: to the chromosome's end
    bool hasRange = false;        // --from-bp/--to-bp or --region gave positions
    std::string keep;             // --keep FILE
    std::string pop;              // --pop FILE or COLUMN
    bool nonfounders = false;
    bool midp = false;
    bool full = false;            // --format full; else plink2's layout
    unsigned columns = 0;         // --columns (HardyColumnSet bits); 0: plink2's default
    bool hwe = false;             // --hwe given
    double hweP = 0;
    bool hweMidp = false, keepFewHet = false;
    bool writeSnplist = false;
    bool progress = false;        // --progress: even when standard error is no terminal
    bool silent = false;          // --silent: errors alone on standard error
    bool help = false;
};

// Reads the flags of `zygotab hardy` (argv[0] is the first flag). False
// with `error` naming the flag at fault and what it takes.
bool parseHardyOptions(int argc, char** argv, HardyOptions& o, std::string& error);

// The text of `zygotab hardy --help`.
extern const char* const hardyHelp;

// The flags of `zygotab genepop`.
struct GenepopOptions {
    std::string file;             // the genepop file
    std::string out = "zygotab";  // the prefix of PREFIX.loci; "-" for standard output
    int threads = 0;              // 0: every core
    double seed = 1;              // --seed: of the Monte Carlo draws
    bool help = false;
};

// Reads the arguments of `zygotab genepop` (argv[0] is the first); false
// with `error` naming the one at fault.
bool parseGenepopOptions(int argc, char** argv, GenepopOptions& o, std::string& error);

// The text of `zygotab genepop --help`.
extern const char* const genepopHelp;

#endif
