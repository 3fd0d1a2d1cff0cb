// `zygotab`, the command over the engine: flags to a request, the samples
// a run counts, one pass, its rows to files by a text layout. It loads no
// R. Exit status: 0 done, 1 bad arguments, 2 an input that cannot be read
// or is damaged, 130 stopped by SIGINT or SIGTERM.
#include "cli_args.h"
#include "cli_genepop.h"
#include "cli_host.h"
#include "cli_outputs.h"
#include "pass.h"
#include "readers.h"
#include "rows_plink2.h"
#include "read_samples.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#ifndef ZYGOTAB_VERSION
#error "ZYGOTAB_VERSION (the package's version) is set by the build"
#endif

namespace {

const char* const usage =
    "zygotab " ZYGOTAB_VERSION ": Hardy-Weinberg tests of genotype files\n"
    "\n"
    "Usage: zygotab hardy INPUT [options]     (zygotab hardy --help lists them)\n"
    "       zygotab genepop FILE [options]    each locus in each population of a genepop\n"
    "                                         file (zygotab genepop --help lists them)\n"
    "       zygotab --version\n";

// Not subject to --silent, unlike note() below; runGenepop also gets this function as its `say`.
void say(const std::string& text) { std::fprintf(stderr, "zygotab: %s\n", text.c_str()); }

// Notes that are no error: --silent leaves them out.
bool silent = false;
void note(const std::string& text) {
    if (!silent) say(text);
}

// True for a folder as well as a file. Any failure of stat counts as absent, so a path that may
// not be searched looks the same as a missing one.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The files of the input and what the pass reads of them.
struct Input {
    // `sites` stays empty for a VCF or BCF too; openOutput passes over empty names when it
    // compares a target with the inputs.
    std::string genotypes, sites, samples;  // samples: the .fam/.psam, empty for a VCF
    bool psam = false;
    // Set for VCF and BCF input alone, and readSamples tells the two kinds of input apart by it.
    // findInput opens it, and the same reader later goes to openVcfSource.
    std::unique_ptr<VcfReader> vcf;
};

std::string textOf(const char* p, size_t n) { return std::string(p, n); }

// The fields of the lines of `text` split at spaces and tabs; lines end at
// \n, \r\n or \r. Blank lines are skipped; `lineOf` gives each row's line.
void splitLines(const std::vector<char>& text, std::vector<std::vector<std::string>>& rows,
                std::vector<long>& lineOf) {
    long line = 0;
    size_t i = 0;
    while (i < text.size()) {
        ++line;
        std::vector<std::string> fields;
        while (i < text.size() && text[i] != '\n' && text[i] != '\r') {
            while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
            const size_t start = i;
            while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n' &&
                   text[i] != '\r')
                ++i;
            // Blanks at the end of a line leave start at i, which is no field. Each stored field
            // thus has at least one character.
            if (i > start) fields.emplace_back(text.data() + start, i - start);
        }
        // Takes \r\n as one line end, and a lone \r or \n as one each. Without this step the outer
        // loop would stay on the same character.
        if (i < text.size() && text[i] == '\r') ++i;
        if (i < text.size() && text[i] == '\n') ++i;
        // Callers read rows[r][0][0] without a test, which relies on no row being empty.
        if (!fields.empty()) {
            rows.push_back(std::move(fields));
            lineOf.push_back(line);
        }
    }
}

// The samples of the input: IDs (and family IDs of a .fam), sexes and
// founders.
struct SampleList {
    // `ids`, `sex` and `founder` run in parallel, one entry a sample. `fids` does so for a .fam
    // and is empty otherwise, which keepSamples and samplePopulations take as "no family IDs".
    std::vector<std::string> ids, fids;
    std::vector<int> sex, founder;
    std::string path;             // for messages
    // Its text is kept after parsing because samplePopulations splits it again to find a column
    // for --pop.
    SampleFile file;              // the .fam/.psam as read
};

bool readSamples(const Input& in, SampleList& s, std::string& error) {
    if (in.vcf) {
        s.path = in.genotypes;
        for (const Span& name : in.vcf->sampleNames) {
            s.ids.push_back(textOf(name.p, name.len));
            // The sample names of a VCF carry neither sex nor parents, so each sample is of
            // unknown sex and a founder: chooseSamples then reports sexKnown false.
            s.sex.push_back(SEX_UNKNOWN);
            s.founder.push_back(1);
        }
        return true;
    }
    s.path = in.samples;
    if (!readWhole(in.samples.c_str(), s.file.text, error)) return false;
    if (!parseSampleFile(in.samples.c_str(), in.psam, s.file)) {
        error = s.file.error;
        return false;
    }
    // The parsed IDs are offsets and lengths into the text, so they are copied out as strings
    // here.
    const char* base = s.file.text.data();
    for (size_t i = 0; i < s.file.ids.size(); ++i) {
        s.ids.push_back(textOf(base + s.file.ids[i].at, s.file.ids[i].len));
        if (s.file.fam) s.fids.push_back(textOf(base + s.file.fids[i].at, s.file.fids[i].len));
    }
    s.sex = s.file.sexes;
    s.founder = s.file.founders;
    return true;
}

// Marks the samples that --keep's file lists (IID a line, or FID and IID,
// under an optional header line starting with "#"). False with `error` set.
bool keepSamples(const std::string& path, const SampleList& s, std::vector<char>& kept,
                 std::string& error) {
    std::vector<char> text;
    if (!readWhole(path.c_str(), text, error)) return false;
    std::vector<std::vector<std::string>> rows;
    std::vector<long> lineOf;
    splitLines(text, rows, lineOf);
    // An ID maps to a list of samples, since two families of a .fam may use the same individual
    // ID; the family ID decides between them below.
    std::map<std::string, std::vector<size_t>> byId;
    for (size_t i = 0; i < s.ids.size(); ++i) byId[s.ids[i]].push_back(i);
    bool iidOnly = false;
    size_t r = 0;
    if (!rows.empty() && rows[0][0][0] == '#') {
        // Under "#IID" the first field is the ID even where more columns follow. Any other header
        // leaves the choice to the number of fields in each row.
        iidOnly = rows[0][0] == "#IID";
        r = 1;
    }
    kept.assign(s.ids.size(), 0);
    for (; r < rows.size(); ++r) {
        const std::vector<std::string>& f = rows[r];
        // A single field is the IID. With two or more, the first is the FID and the second the
        // IID, and later fields are ignored.
        const bool oneColumn = iidOnly || f.size() == 1;
        const std::string& iid = oneColumn ? f[0] : f[1];
        auto found = byId.find(iid);
        if (found == byId.end()) continue;  // plink2 skips IDs the samples lack
        // The family ID counts where both sides have one. With IDs F1 S1 and F2 S1 in the .fam,
        // the line "S1" keeps both samples and "F2 S1" the second alone.
        for (size_t i : found->second)
            if (oneColumn || s.fids.empty() || s.fids[i] == f[0]) kept[i] = 1;
    }
    return true;
}

// The population of each sample from --pop: a file of IID and population
// a line, or a column of the .psam (FID of a .fam). "" leaves a sample out.
bool samplePopulations(const std::string& pop, const SampleList& s,
                       std::vector<std::string>& label, std::string& error) {
    label.assign(s.ids.size(), std::string());
    std::vector<std::vector<std::string>> rows;
    std::vector<long> lineOf;
    // A file comes before a column: if a file of that name exists, it is read even when the .psam
    // has a column called the same.
    if (exists(pop)) {
        std::vector<char> text;
        if (!readWhole(pop.c_str(), text, error)) return false;
        splitLines(text, rows, lineOf);
        std::map<std::string, size_t> at;
        for (size_t i = 0; i < s.ids.size(); ++i) at.emplace(s.ids[i], i);
        for (size_t r = 0; r < rows.size(); ++r) {
            if (rows[r][0][0] == '#') continue;
            if (rows[r].size() != 2) {
                error = pop + ", line " + std::to_string(lineOf[r]) + ": " +
                        std::to_string(rows[r].size()) +
                        " fields; --pop takes a file of two, sample ID and population";
                return false;
            }
            // IDs that the input lacks are passed over. If an ID comes twice in the file, its
            // later line decides the population.
            auto found = at.find(rows[r][0]);
            if (found != at.end()) label[found->second] = rows[r][1];
        }
        return true;
    }
    if (!s.fids.empty() && pop == "FID") {
        label = s.fids;
        return true;
    }
    // A column of the .psam, named in its header line (the last that starts with "#").
    splitLines(s.file.text, rows, lineOf);
    // rows.size() stands for "no header", as in a .fam without "#" lines or the empty text of a
    // VCF; `column` then stays -1 and the error below is given. The loop stops at the first row
    // without "#".
    size_t header = rows.size();
    for (size_t r = 0; r < rows.size() && rows[r][0][0] == '#'; ++r) header = r;
    int column = -1;
    if (header < rows.size())
        for (size_t c = 0; c < rows[header].size(); ++c) {
            // The "#" belongs to the line and not to the name, so --pop IID matches a first column
            // written "#IID".
            const std::string name = c == 0 ? rows[header][c].substr(1) : rows[header][c];
            if (name == pop) column = static_cast<int>(c);
        }
    if (column < 0) {
        error = "--pop " + pop + " is no file, and names no column of " + s.path +
                "; give a file of sample ID and population a line, or a column of the .psam";
        return false;
    }
    // Rows are matched to samples by position, not by ID, so this relies on parseSampleFile
    // keeping the file's order with one sample for each row after the header. A row too short for
    // the column leaves its label empty.
    size_t i = 0;
    for (size_t r = header + 1; r < rows.size() && i < label.size(); ++r, ++i)
        if (static_cast<size_t>(column) < rows[r].size()) label[i] = rows[r][static_cast<size_t>(column)];
    return true;
}

// The groups of samples the pass counts: those --keep and --pop include,
// founders alone unless --nonfounders. Says on standard error how many
// non-founders it left out.
bool chooseSamples(const HardyOptions& o, const SampleList& s, SampleGroups& groups,
                   std::vector<std::string>& groupNames, bool& sexKnown, std::string& error,
                   Status& status) {
    // Holds for the failures to read a file that follow; it changes to BAD_ARGUMENTS once what is
    // left to refuse is the choice of samples.
    status = BAD_INPUT;
    const size_t n = s.ids.size();
    std::vector<char> kept(n, 1);
    if (!o.keep.empty() && !keepSamples(o.keep, s, kept, error)) return false;
    std::vector<std::string> label;
    if (!o.pop.empty()) {
        if (!samplePopulations(o.pop, s, label, error)) {
            // A file that cannot be read is input; a column that is not there, an argument.
            if (!exists(o.pop)) status = BAD_ARGUMENTS;
            return false;
        }
        // Names come from kept samples alone, so a population that --keep empties makes no group.
        std::vector<std::string> names;
        for (size_t i = 0; i < n; ++i)
            if (kept[i] && !label[i].empty()) names.push_back(label[i]);
        // The order serves twice: unique() removes only neighbours that are equal, and the binary
        // search below needs sorted names.
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        groupNames = names;
    }
    // Everyone starts as left out, with group 0 and SEX_OUT; the loop below fills in the samples
    // that --keep and --pop let through.
    groups.group.assign(n, 0);
    groups.sex.assign(n, SEX_OUT);
    groups.groups = groupNames.empty() ? 1 : static_cast<int>(groupNames.size());
    for (size_t i = 0; i < n; ++i) {
        if (!kept[i] || (!groupNames.empty() && label[i].empty())) continue;
        // Groups count from 1 since 0 means left out. Labels B, A, B give the names A, B and the
        // groups 2, 1, 2. The search finds each label, as the names were collected from these same
        // samples.
        groups.group[i] = groupNames.empty()
                              ? 1
                              : static_cast<int>(std::lower_bound(groupNames.begin(), groupNames.end(),
                                                                  label[i]) - groupNames.begin()) + 1;
        groups.sex[i] = s.sex[i];
    }
    size_t included = 0, nonfounders = 0;
    // Works on the groups and sexes just filled in, so it must follow the loop. Its two counts
    // decide the refusals and the note below.
    countFoundersOnly(groups.group, groups.sex, s.founder, !o.nonfounders, included, nonfounders);
    status = BAD_ARGUMENTS;
    // Tested before the two counts are compared: 0 of 0 would otherwise be reported as samples
    // that are all non-founders.
    if (included == 0) {
        error = "no sample of " + s.path + " is counted" +
                (o.keep.empty() ? std::string() : " (--keep " + o.keep + " names none of them)");
        return false;
    }
    if (nonfounders == included) {
        error = "every one of the " + std::to_string(included) + " samples counted has a father "
                "or mother in " + s.path + ", and founders alone are counted; --nonfounders "
                "counts them";
        return false;
    }
    if (nonfounders)
        note(std::to_string(nonfounders) + " of " + std::to_string(included) +
            " samples have a father or mother in " + s.path +
            " and are left out, as non-founders; --nonfounders counts them");
    // One known sex is enough, and samples left out of the count are looked at too.
    sexKnown = false;
    for (int x : s.sex) sexKnown = sexKnown || x != SEX_UNKNOWN;
    return true;
}

// Finds the input's files; false with `error` naming the one missing.
bool findInput(const HardyOptions& o, Input& in, std::string& error) {
    const std::string& p = o.inputPath;
    // The calls are joined by &&, so the first missing file ends the check and is the one that
    // `error` names.
    auto need = [&](const std::string& path) {
        if (exists(path)) return true;
        error = "cannot open " + path + ": no such file";
        return false;
    };
    switch (o.input) {
    case INPUT_BED:
        in.genotypes = p + ".bed";
        in.sites = p + ".bim";
        in.samples = p + ".fam";
        return need(in.genotypes) && need(in.sites) && need(in.samples);
    case INPUT_PGEN:
        in.genotypes = p + ".pgen";
        // The .bim is taken when it exists and the .pvar does not. With neither, the path stays
        // .pvar, so that the error names the usual file of a .pgen.
        in.sites = exists(p + ".pvar") || !exists(p + ".bim") ? p + ".pvar" : p + ".bim";
        // The same choice between .psam and .fam; the flag also tells parseSampleFile which format
        // to expect.
        in.psam = exists(p + ".psam") || !exists(p + ".fam");
        in.samples = in.psam ? p + ".psam" : p + ".fam";
        return need(in.genotypes) && need(in.sites) && need(in.samples);
    default:
        in.genotypes = p;
        if (!need(p)) return false;
        // Opened this early because readSamples takes the sample names from the reader.
        in.vcf.reset(openVcfReader(p.c_str(), nullptr, error));
        if (!in.vcf) return false;
        // The flag must agree with what the reader reports, in both directions; the message names
        // the flag to use instead.
        if (in.vcf->bcf != (o.input == INPUT_BCF)) {
            error = p + (in.vcf->bcf ? " is a BCF: give it with --bcf" : " is no BCF: give it with --vcf");
            return false;
        }
        if (!in.vcf->warning.empty()) note(in.vcf->warning);
        return true;
    }
}

// hardware_concurrency() may return 0 when the number of cores is not known; the run then takes
// one thread.
int threadsFor(const HardyOptions& o) {
    if (o.threads > 0) return o.threads;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores ? static_cast<int>(cores) : 1;
}

// Input, samples and source are all settled before the first temporary is opened, so the earlier
// returns have nothing to remove.
int runHardy(const HardyOptions& o) {
    struct stat st;
    // Suffixes are added straight to the prefix, so --out results, with results a folder, would
    // write results.hardy beside the folder and not in it.
    if (o.out != "-" && stat(o.out.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        say("--out " + o.out + " is a folder: give a prefix of files in it, such as " + o.out +
            "/hardy");
        return BAD_ARGUMENTS;
    }
    std::string error;
    Input in;
    if (!findInput(o, in, error)) {
        say(error);
        return BAD_INPUT;
    }
    SampleList samples;
    if (!readSamples(in, samples, error)) {
        say(error);
        return BAD_INPUT;
    }
    SourceRequest request;
    PassSettings settings;
    Status status;
    bool sexKnown = false;
    if (!chooseSamples(o, samples, request.samples, settings.groupNames, sexKnown, error,
                       status)) {
        say(error);
        return status;
    }
    if (!o.chrom.empty()) {
        request.region.given = true;
        request.region.chrom = o.chrom;
        request.region.start = o.fromBp;
        // A negative toBp stands for no upper end, so the region runs to infinity.
        request.region.end = o.toBp < 0 ? HUGE_VAL : o.toBp;
    }
    // Adds 1 for each sample still in a group, over all populations; it must follow chooseSamples,
    // which sets the groups.
    for (int g : request.samples.group) settings.samples += g > 0;
    settings.sexes = sexKnown ? SEXES_KNOWN : SEXES_UNKNOWN;
    settings.threads = threadsFor(o);
    settings.many.site.threads = settings.threads;
    settings.many.runSeed = static_cast<int64_t>(o.seed);
    // --progress wins even over --silent. Without it, progress shows only when standard error is a
    // terminal, which keeps it out of log files.
    settings.progress = o.progress || (!o.silent && isatty(STDERR_FILENO));
    settings.progressName = "zygotab hardy";

    const int nSamples = static_cast<int>(samples.ids.size());
    std::unique_ptr<VariantSource> source(
        o.input == INPUT_BED    ? openBedSource(in.genotypes.c_str(), in.sites.c_str(), nSamples, request, error)
        : o.input == INPUT_PGEN ? openPgenSource(in.genotypes.c_str(), in.sites.c_str(), nSamples, request, error)
                                : openVcfSource(*in.vcf, request, error));
    if (!source) {
        say(error);
        return BAD_INPUT;
    }

    HardyLayout hardy(o.columns, o.midp);
    SnpListLayout snplist(HweFilter{o.hweP, o.hweMidp, o.keepFewHet, 2 * settings.samples});
    const std::unique_ptr<TextLayout> full = resultLayout(settings);
    // The casts give both branches one type, so that the reference binds to the layout itself.
    // `joined` is handed the addresses of `report` and `snplist`, which live until runHardy
    // returns.
    const TextLayout& report = o.full ? *full : static_cast<const TextLayout&>(hardy);
    JoinedLayout joined({&report, &snplist});
    const TextLayout& layout = o.hwe ? static_cast<const TextLayout&>(joined) : report;

    // Outputs are handed to the pass by position, so this order has to match the layout's: the
    // report's files first, then the .snplist, as in `joined`.
    std::vector<std::string> targets;
    if (o.full) targets.push_back(o.out + ".hw");
    else {
        targets.push_back(o.out + ".hardy");
        targets.push_back(o.out + ".hardy.x");
    }
    if (o.hwe) targets.push_back(o.out + ".snplist");
    // What openOutput refuses to overwrite. --pop may name a column instead of a file, and is
    // listed all the same.
    std::vector<std::string> inputs = {in.genotypes, in.sites, in.samples};
    if (!o.keep.empty()) inputs.push_back(o.keep);
    if (!o.pop.empty()) inputs.push_back(o.pop);
    std::vector<TextOutput> outputs(targets.size());
    for (size_t k = 0; k < targets.size(); ++k) {
        // Standard output is not among the temporaries held in cli_outputs.cpp, so dropOutputs
        // neither closes nor removes it.
        if (o.out == "-") {
            outputs[k].file = stdout;
            outputs[k].path = "standard output";
        } else if (!openOutput(targets[k], inputs, outputs[k], error)) {
            // Targets opened earlier in this loop already have temporaries, which go before the
            // error is reported.
            dropOutputs();
            say(error);
            return BAD_ARGUMENTS;
        }
    }
    PassTotals totals;
    bool interrupted = false;
    const bool ran = runTextPass(*source, settings, layout, outputs, totals, error, interrupted);
    // The signal is asked for again because it may come after the pass last polled it; such a run
    // publishes nothing either.
    if (!ran || interrupted || stopSignalSeen()) {
        dropOutputs();
        if (interrupted || stopSignalSeen()) {
            say("stopped: no output was written");
            return INTERRUPTED;
        }
        say(error);
        return BAD_INPUT;
    }
    // Buffered rows may reach the pipe or disk only at this flush, so a failed write can first
    // show here. There is no temporary to publish.
    if (o.out == "-") return std::fflush(stdout) == 0 ? DONE : BAD_INPUT;
    // Removes what is left of the temporaries itself when it fails, so no dropOutputs() is needed
    // here.
    if (!publishOutputs(outputs, error)) {
        say(error);
        return BAD_INPUT;
    }
    return DONE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(usage, stderr);
        return BAD_ARGUMENTS;
    }
    const std::string command = argv[1];
    if (command == "--version") {
        std::printf("zygotab %s\n", ZYGOTAB_VERSION);
        return DONE;
    }
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(usage, stdout);
        return DONE;
    }
    if (command == "genepop") {
        GenepopOptions options;
        std::string error;
        // Skips the program's name and the subcommand; argc is at least 2 here, so the count
        // cannot be negative.
        if (!parseGenepopOptions(argc - 2, argv + 2, options, error)) {
            say(error);
            return BAD_ARGUMENTS;
        }
        if (options.help) {
            std::fputs(genepopHelp, stdout);
            return DONE;
        }
        installStopHandlers();
        std::atexit(dropOutputs);
        return runGenepop(options, say);
    }
    if (command != "hardy") {
        std::fprintf(stderr, "zygotab: unknown command \"%s\"\n%s", command.c_str(), usage);
        return BAD_ARGUMENTS;
    }
    HardyOptions options;
    std::string error;
    if (!parseHardyOptions(argc - 2, argv + 2, options, error)) {
        say(error);
        return BAD_ARGUMENTS;
    }
    if (options.help) {
        std::fputs(hardyHelp, stdout);
        return DONE;
    }
    // Set before runHardy, since findInput and chooseSamples already write notes.
    silent = options.silent;
    installStopHandlers();
    // hostCalloc ends the process through std::exit when memory runs out, which skips the cleanup
    // in runHardy; this handler still removes the temporaries. After a normal end it finds none.
    std::atexit(dropOutputs);
    return runHardy(options);
}
