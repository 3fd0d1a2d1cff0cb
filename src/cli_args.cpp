// The flags of `zygotab hardy`: each flag and the values it takes, read in
// one place, so that a flag given wrong is named in the message.
#include "cli_args.h"

#include "rows_plink2.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Turns the argument lists of the two subcommands into filled option structs, or into one error
// message, and holds the help text of each. Both parsers walk argv from index 0, compare each
// argument with the known flags and stop at the first fault, so a struct may be partly filled when
// they return false. Numbers pass through small strict readers that set their result only on
// success. The hardy parser also makes a second pass of checks, on flags that need or exclude each
// other, after the loop, so that the order of the flags does not matter.
const char* const hardyHelp =
    "zygotab hardy: Hardy-Weinberg exact tests of every variant of a genotype file\n"
    "\n"
    "Usage: zygotab hardy INPUT [options]\n"
    "\n"
    "INPUT, one of:\n"
    "  --bfile PREFIX     PREFIX.bed, PREFIX.bim and PREFIX.fam\n"
    "  --pfile PREFIX     PREFIX.pgen, PREFIX.pvar (or .bim) and PREFIX.psam (or .fam)\n"
    "  --vcf FILE         a VCF, plain, gzip or bgzip\n"
    "  --bcf FILE         a BCF\n"
    "\n"
    "Options:\n"
    "  --out PREFIX       write PREFIX.hardy and PREFIX.hardy.x (default prefix: zygotab);\n"
    "                     --out - writes the rows of --format full to standard output\n"
    "  --format plink2    plink2's --hardy layout: .hardy, and X in .hardy.x (the default)\n"
    "  --format full      every column of the R package's hw_snps(file, out =), in PREFIX.hw\n"
    "  --columns LIST     plink2's column sets, comma-separated: chrom, pos, ref, alt1, alt,\n"
    "                     ax, gcounts, gcount1col, hetfreq, sexaf, p (default\n"
    "                     chrom,ax,gcounts,hetfreq,sexaf,p); --format plink2 only\n"
    "  --midp             mid-P values instead of P values\n"
    "  --threads N        threads (default: every core)\n"
    "  --seed N           the seed of the Monte Carlo tests of sites of more than two\n"
    "                     alleles (--format full; default 1): the same seed, the same rows\n"
    "  --chr C            the variants of chromosome C alone\n"
    "  --from-bp N, --to-bp N   ... between these positions (with --chr)\n"
    "  --region C:N-M     chromosome C from position N to M\n"
    "  --keep FILE        the samples FILE lists (IID, or FID and IID, a line)\n"
    "  --pop FILE|COLUMN  test each population apart: FILE holds IID and population a\n"
    "                     line, or COLUMN names a column of the .psam (--format full only)\n"
    "  --nonfounders      count every sample: by default samples with a father or a\n"
    "                     mother in the .fam/.psam are left out, as plink counts them\n"
    "  --hwe P [midp] [keep-fewhet]\n"
    "                     with --write-snplist, list the variants whose P is not below P\n"
    "  --write-snplist    write PREFIX.snplist, the variants that pass --hwe\n"
    "  --progress         show progress even when standard error is no terminal\n"
    "  --silent           no progress and no notes on standard error, errors alone\n"
    "\n"
    "Exit status: 0 done, 1 bad arguments, 2 unreadable or damaged input, 130 interrupted.\n";

// The defaults named here (prefix zygotab, every core, seed 1) are the initial values of
// GenepopOptions, so a change to one needs the same change to the other.
const char* const genepopHelp =
    "zygotab genepop: Hardy-Weinberg tests of each locus in each population of a genepop file\n"
    "\n"
    "Usage: zygotab genepop FILE [options]\n"
    "\n"
    "Writes one row per population and locus, population by population, in the order and\n"
    "with the P values of the R package's hw_test(read_genepop(FILE)): locus, pop, n (the\n"
    "individuals typed), alleles, het_obs, het_exp, p_Prob (the P value of the probability\n"
    "of the sample), method (exact, montecarlo, or none where there is one possible table)\n"
    "and note. Numbers have 17 significant digits. The test is chosen as hw_test() chooses\n"
    "it: the exact test, unless the Monte Carlo test of 1e5 tables is much quicker.\n"
    "\n"
    "Options:\n"
    "  --out PREFIX       write PREFIX.loci (default prefix: zygotab); --out - writes the\n"
    "                     rows to standard output\n"
    "  --threads N        threads of one test (default: every core); the rows do not\n"
    "                     depend on it\n"
    "  --seed N           the seed of the Monte Carlo tests (default 1): their tables are\n"
    "                     drawn from it (and from the locus and population), so the same\n"
    "                     seed gives the same rows; they are not the draws of R's\n"
    "                     random stream, whose P values hw_test() gives\n"
    "\n"
    "Exit status: 0 done, 1 bad arguments, 2 unreadable or damaged input, 130 interrupted.\n";

namespace {

// Reads the whole of s as a number with strtod, so 1e5 is taken as 100000, while 1.5, 12x and an
// empty text are refused. The test is written !(v >= lowest) so that NaN, which fails every
// comparison, is refused too; infinity falls to the upper bound. That bound lies just under 2^53,
// where a double still holds each whole number exactly. errno is cleared first because strtod sets
// it only on a range error. On false, out is left as it was.
bool wholeNumber(const char* s, double lowest, double& out) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(s, &end);
    if (errno || end == s || *end || !(v >= lowest) || v != std::floor(v) || v > 9.007e15)
        return false;
    out = v;
    return true;
}

// Both ends count, so 0 and 1 are taken. The range is tested in the positive and then negated,
// which refuses NaN; v < 0 || v > 1 would let it through.
bool probability(const char* s, double& out) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(s, &end);
    if (errno || end == s || *end || !(v >= 0 && v <= 1)) return false;
    out = v;
    return true;
}

// Reads chromosome:from-to.
bool parseRegion(const std::string& text, HardyOptions& o) {
    // The last colon parts name from positions, so a contig name may itself hold colons:
    // HLA:01:5-9 gives chromosome HLA:01, from 5 to 9. A colon at index 0 would leave no name and
    // is refused.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    // The search starts at the colon, so a dash within the contig name is not taken for the one
    // between the positions.
    const size_t dash = text.find('-', colon);
    if (dash == std::string::npos) return false;
    // For 1:10000-20000 the colon is at 1 and the dash at 7, so this takes 5 characters from index
    // 2, 10000, and the next line the rest, 20000. A side left empty is refused by wholeNumber.
    const std::string from = text.substr(colon + 1, dash - colon - 1);
    const std::string to = text.substr(dash + 1);
    double a, b;
    // The options are written only below this line, so a region that fails leaves them untouched.
    // Equal ends pass and mean a single position.
    if (!wholeNumber(from.c_str(), 0, a) || !wholeNumber(to.c_str(), 0, b) || a > b) return false;
    o.chrom = text.substr(0, colon);
    o.fromBp = a;
    o.toBp = b;
    o.hasRange = true;
    return true;
}

// Flags of plink2 that this command does not take, with what to do.
const struct {
    // Looked up only after every flag the parser takes has failed to match. The second text
    // completes the message "FLAG is not taken: ...", so it is worded to follow a colon.
    const char* flag;
    const char* instead;
} REFUSED[] = {
    {"--hardy", "zygotab hardy writes the report; give its modifiers as flags (--midp, --columns)"},
    {"--allow-extra-chr", "contigs of any name are read without it"},
    {"--remove", "give the samples to count with --keep"},
    {"--extract", "give the variants to test with --chr, --from-bp/--to-bp or --region"},
    {"--exclude", "give the variants to test with --chr, --from-bp/--to-bp or --region"},
    {"--memory", "the memory a run takes follows its threads, not a setting"},
};

}  // namespace

// On success without --help the options agree with one another and columns has been given its
// default. A flag that takes one value may be repeated, and the last one wins, except for the
// input flags, which may be given once in all.
bool parseHardyOptions(int argc, char** argv, HardyOptions& o, std::string& error) {
    // These record what was typed, which the options alone cannot tell: --region fills the same
    // chrom, fromBp and toBp as --chr, --from-bp and --to-bp.
    bool chrGiven = false, fromGiven = false, toGiven = false, regionGiven = false;
    bool columnsGiven = false;
    // Fetches the argument after a flag and moves i onto it, so the loop's own ++i then steps past
    // the value. An argument that starts with -- and goes on is taken for the next flag: in "--out
    // --midp", --out is reported as lacking its value. A lone - passes, which "--out -" relies on,
    // and so does -5, which is left for the number readers to refuse.
    auto value = [&](int& i, const char* flag, const char*& v) {
        if (i + 1 >= argc || (std::strncmp(argv[i + 1], "--", 2) == 0 && argv[i + 1][2])) {
            error = std::string(flag) + " needs a value";
            return false;
        }
        v = argv[++i];
        return true;
    };
    for (int i = 0; i < argc; ++i) {
        const std::string flag = argv[i];
        const char* v = nullptr;
        // The kind already set is checked before the value is fetched, so a second input is
        // refused even if it repeats the same flag. The kind and path are set together, only once
        // there is a value.
        auto input = [&](InputKind kind) {
            if (o.input != INPUT_NONE) {
                error = flag + ": give one input (--bfile, --pfile, --vcf or --bcf), not two";
                return false;
            }
            if (!value(i, flag.c_str(), v)) return false;
            o.input = kind;
            o.inputPath = v;
            return true;
        };
        if (flag == "--help" || flag == "-h") {
            o.help = true;
        } else if (flag == "--bfile") {
            if (!input(INPUT_BED)) return false;
        } else if (flag == "--pfile") {
            if (!input(INPUT_PGEN)) return false;
        } else if (flag == "--vcf") {
            if (!input(INPUT_VCF)) return false;
        } else if (flag == "--bcf") {
            if (!input(INPUT_BCF)) return false;
        } else if (flag == "--out") {
            if (!value(i, "--out", v)) return false;
            if (!*v) {
                error = "--out needs a prefix (or - for standard output), not an empty text";
                return false;
            }
            o.out = v;
        } else if (flag == "--threads") {
            double n;
            if (!value(i, "--threads", v)) return false;
            // The upper limit keeps the cast to int below in range. 0 is refused here although
            // threads = 0 stands for every core in the options: that is asked for by leaving the
            // flag out.
            if (!wholeNumber(v, 1, n) || n > 1e6) {
                error = std::string("--threads takes a whole number of threads from 1, not \"") + v + "\"";
                return false;
            }
            o.threads = static_cast<int>(n);
        } else if (flag == "--seed") {
            double n;
            if (!value(i, "--seed", v)) return false;
            if (!wholeNumber(v, 0, n) || n > 9007199254740992.0) {
                error = std::string("--seed takes a whole number from 0 to 2^53, not \"") + v + "\"";
                return false;
            }
            o.seed = n;
        } else if (flag == "--chr") {
            if (!value(i, "--chr", v)) return false;
            if (std::strchr(v, ',') || std::strchr(v, ' ')) {
                error = std::string("--chr takes one chromosome, not \"") + v + "\"";
                return false;
            }
            o.chrom = v;
            chrGiven = true;
        } else if (flag == "--from-bp" || flag == "--to-bp") {
            double n;
            if (!value(i, flag.c_str(), v)) return false;
            if (!wholeNumber(v, 0, n)) {
                error = flag + " takes a position, a whole number, not \"" + v + "\"";
                return false;
            }
            (flag == "--from-bp" ? o.fromBp : o.toBp) = n;
            (flag == "--from-bp" ? fromGiven : toGiven) = true;
            // One end may be given alone, as the other keeps its default: --from-bp 500 leaves
            // toBp at -1, the end of the chromosome, and --to-bp 500 leaves fromBp at 0.
            o.hasRange = true;
        } else if (flag == "--region") {
            if (!value(i, "--region", v)) return false;
            if (!parseRegion(v, o)) {
                error = std::string("--region takes CHR:FROM-TO, such as 1:10000-20000, not \"") + v + "\"";
                return false;
            }
            regionGiven = true;
        } else if (flag == "--keep") {
            if (!value(i, "--keep", v)) return false;
            o.keep = v;
        } else if (flag == "--pop") {
            if (!value(i, "--pop", v)) return false;
            o.pop = v;
        } else if (flag == "--nonfounders") {
            o.nonfounders = true;
        } else if (flag == "--midp") {
            o.midp = true;
        } else if (flag == "--format") {
            if (!value(i, "--format", v)) return false;
            // strcmp gives 0 on a match, so the condition holds when v is neither of the two
            // words.
            if (std::strcmp(v, "plink2") && std::strcmp(v, "full")) {
                error = std::string("--format takes plink2 or full, not \"") + v + "\"";
                return false;
            }
            o.full = std::strcmp(v, "full") == 0;
        } else if (flag == "--columns") {
            if (!value(i, "--columns", v)) return false;
            std::string list = v;
            // Cleared so that a second --columns replaces the first and does not add to it.
            o.columns = 0;
            size_t at = 0;
            for (;;) {
                const size_t comma = list.find(',', at);
                // With no comma left the length is npos, which takes the rest of the text. For
                // chrom,p the first turn takes 5 characters from 0, and at becomes 6; the second
                // finds no comma, takes p and ends the loop. After a trailing comma, at equals the
                // length, which substr allows and answers with an empty name.
                const std::string name = list.substr(at, comma == std::string::npos ? comma : comma - at);
                const unsigned set = hardyColumnSet(name);
                if (!set) {
                    // The names are spelled out here and in hardyHelp, so a column set added to
                    // hardyColumnSet needs both texts changed.
                    error = "--columns: \"" + name + "\" is no column set; give some of chrom, pos, "
                            "ref, alt1, alt, ax, gcounts, gcount1col, hetfreq, sexaf, p";
                    if (name == "femalep") error += " (the females' own P is not computed)";
                    return false;
                }
                o.columns |= set;
                if (comma == std::string::npos) break;
                at = comma + 1;
            }
            // Checked on the finished mask, so the two are caught wherever they stand in the list.
            if ((o.columns & HARDY_GCOUNTS) && (o.columns & HARDY_GCOUNT1COL)) {
                error = "--columns: gcounts and gcount1col are two layouts of the same counts; give one";
                return false;
            }
            columnsGiven = true;
        } else if (flag == "--hwe") {
            if (!value(i, "--hwe", v)) return false;
            if (!probability(v, o.hweP)) {
                error = std::string("--hwe takes a P value threshold between 0 and 1, not \"") + v + "\"";
                return false;
            }
            o.hwe = true;
            // Takes every following argument up to the next one that starts with --, so "--hwe
            // 1e-6 midp --out x" reads the threshold and one modifier, then stops at --out. A
            // stray word after the threshold is therefore reported as a modifier. The midp read
            // here sets hweMidp alone; the midp option belongs to the --midp flag.
            while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) {
                const std::string m = argv[++i];
                if (m == "midp") {
                    o.hweMidp = true;
                } else if (m == "keep-fewhet") {
                    o.keepFewHet = true;
                } else {
                    error = "--hwe takes the modifiers midp and keep-fewhet, not \"" + m + "\"";
                    // True when the word is made only of characters that numbers use, as in "--hwe
                    // 0.001 0.5", where the extra hint explains why the second number is refused.
                    if (m.find_first_not_of("0123456789.eE-+") == std::string::npos)
                        error += " (a second threshold, scaled by the number of samples, is not taken)";
                    return false;
                }
            }
        } else if (flag == "--write-snplist") {
            o.writeSnplist = true;
        } else if (flag == "--progress") {
            o.progress = true;
        } else if (flag == "--silent") {
            o.silent = true;
        } else {
            for (const auto& r : REFUSED)
                if (flag == r.flag) {
                    error = flag + " is not taken: " + r.instead;
                    return false;
                }
            error = "unknown flag \"" + flag + "\"; zygotab hardy --help lists the flags";
            return false;
        }
    }
    // Returns before the checks below, so --help needs no input and conflicting flags do not hide
    // it. A flag that is unknown or has a bad value still fails, even after --help, since the loop
    // runs to its end first.
    if (o.help) return true;
    if (o.input == INPUT_NONE) {
        error = "no input: give --bfile, --pfile, --vcf or --bcf";
        return false;
    }
    // Without this the two ways of giving a range would overwrite each other's fields, and the
    // result would hang on which flag came last.
    if (regionGiven && (chrGiven || fromGiven || toGiven)) {
        error = "--region: give it, or --chr with --from-bp/--to-bp, not both";
        return false;
    }
    if ((fromGiven || toGiven) && !chrGiven) {
        error = std::string(fromGiven ? "--from-bp" : "--to-bp") + " needs --chr: positions are of one chromosome";
        return false;
    }
    // Both must have been given, because an absent --to-bp leaves toBp at -1, which is below any
    // fromBp. The region's own ends were compared in parseRegion.
    if (fromGiven && toGiven && o.fromBp > o.toBp) {
        error = "--from-bp is after --to-bp";
        return false;
    }
    if (o.full && columnsGiven) {
        error = "--columns chooses plink2's columns: --format full writes every column";
        return false;
    }
    if (!o.full && !o.pop.empty()) {
        error = "--pop: plink2's .hardy has no population column; give --format full with it";
        return false;
    }
    // Runs after the loop because --format full may come after --out -.
    if (o.out == "-" && !o.full) {
        error = "--out -: the plink2 layout is two files (.hardy, .hardy.x); give a prefix, or --format full";
        return false;
    }
    // The two flags are only of use together, so the test is for one without the other, and the
    // message then names the one that is lacking.
    if (o.hwe != o.writeSnplist) {
        error = o.hwe ? "--hwe needs --write-snplist, which writes the variants that pass it"
                      : "--write-snplist lists the variants that pass --hwe: give --hwe P";
        return false;
    }
    if (o.hwe && !o.pop.empty()) {
        error = "--hwe with --pop: a variant has one P a population; test them apart";
        return false;
    }
    if (o.silent && o.progress) {
        error = "--silent and --progress: give one";
        return false;
    }
    // Only reached with --format full, as --out - in the plink2 layout was refused above. The list
    // of variants needs a prefix for its file name, which standard output does not give.
    if (o.hwe && o.out == "-") {
        error = "--hwe writes PREFIX.snplist: give --out PREFIX";
        return false;
    }
    // 0 means that --columns was not given, as a list that was accepted sets at least one bit.
    if (!o.columns) o.columns = HARDY_DEFAULT_COLUMNS;
    return true;
}

// Unlike the hardy parser, it takes one argument with no flag, the file, which may stand before,
// between or after the flags.
bool parseGenepopOptions(int argc, char** argv, GenepopOptions& o, std::string& error) {
    for (int i = 0; i < argc; ++i) {
        const std::string flag = argv[i];
        const bool hasValue = i + 1 < argc;
        double n;
        if (flag == "--help" || flag == "-h") {
            o.help = true;
        } else if (flag == "--out") {
            // hasValue is tested first in each of these conditions, since only then may argv[i +
            // 1] be read as a text.
            if (!hasValue || !*argv[i + 1]) {
                error = "--out needs a prefix (or - for standard output)";
                return false;
            }
            o.out = argv[++i];
        } else if (flag == "--threads") {
            // The order of the tests matters: n is set only when wholeNumber returns true, so n >
            // 1e6 may be evaluated only after it. The limit keeps the cast to int in range.
            if (!hasValue || !wholeNumber(argv[i + 1], 1, n) || n > 1e6) {
                error = std::string("--threads takes a whole number of threads from 1, not \"") +
                        (hasValue ? argv[i + 1] : "") + "\"";
                return false;
            }
            o.threads = static_cast<int>(n);
            // Steps over the value, which was read by looking ahead, so that the loop does not
            // take it for the file name.
            ++i;
        } else if (flag == "--seed") {
            if (!hasValue || !wholeNumber(argv[i + 1], 0, n) || n > 9007199254740992.0) {
                error = std::string("--seed takes a whole number from 0 to 2^53, not \"") +
                        (hasValue ? argv[i + 1] : "") + "\"";
                return false;
            }
            o.seed = n;
            // As for --threads, i moves only once the value has been accepted.
            ++i;
        } else if (flag.size() > 1 && flag[0] == '-') {
            // Reached for arguments of two or more characters that start with a dash. A lone -
            // goes on to the branches below and is taken as the file name.
            error = "unknown flag \"" + flag + "\"; zygotab genepop --help lists the flags";
            return false;
        } else if (!o.file.empty()) {
            // A file that is already set marks a second name, and the message quotes both. This
            // also catches a value left behind by a mistyped command, such as the 2 in "data.txt
            // 2".
            error = "\"" + flag + "\": give one genepop file, not two (" + o.file + " was given)";
            return false;
        } else {
            o.file = flag;
        }
    }
    // Only the file has to be given. With --help it may be absent, and the caller is to look at
    // o.help before it uses o.file.
    if (!o.help && o.file.empty()) {
        error = "no input: give a genepop file, as in zygotab genepop data.txt";
        return false;
    }
    return true;
}
