// The reader of genepop files (read_genepop.h), plain or gzip. Its lines
// end at \n, \r\n or \r; blank lines carry nothing and are skipped (genepop itself drops
// those at the end), and each message names the line as the file counts it.
#include "read_genepop.h"
#include "readers.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace {

// Space as a pattern's [[:space:]] takes it, and as trimws() trims it.
bool isSpace(char c) {
    // Unlike isTrimmed, this also takes \v and \f, so those two separate fields and are cut from
    // line ends, but trimmed() leaves them in place.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A string of nothing but trimmed characters gives an empty one, since a stops at b and the second
// loop then has nothing to do.
std::string trimmed(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && isTrimmed(s[a])) ++a;
    while (b > a && isTrimmed(s[b - 1])) --b;
    return s.substr(a, b - a);
}

// Skips space only at the start, because linesOf has already cut it from the end. The word may be
// in any case, but it must stand alone: "  POP" matches, "Pop 1" and "Population" do not.
bool isPopLine(const std::string& s) {
    size_t a = 0;
    while (a < s.size() && isSpace(s[a])) ++a;
    if (s.size() - a != 3) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(s[a]) == 'p' && lower(s[a + 1]) == 'o' && lower(s[a + 2]) == 'p';
}

// An empty string is not all zero here, so "missing" always rests on at least one written 0.
bool allZero(const std::string& s) {
    return !s.empty() && s.find_first_not_of('0') == std::string::npos;
}

bool allDigits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// The fields of `s` split at runs of space; space at the start leaves an
// empty first field, as a split by a pattern does.
std::vector<std::string> fieldsOf(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    // An empty string has no fields at all, rather than one empty field.
    if (s.empty()) return out;
    for (;;) {
        size_t j = i;
        while (j < s.size() && !isSpace(s[j])) ++j;
        out.push_back(s.substr(i, j - i));
        while (j < s.size() && isSpace(s[j])) ++j;
        // Space at the end closes the loop without adding an empty field: " 0102 0304 " gives "",
        // "0102" and "0304".
        if (j == s.size()) break;
        i = j;
    }
    return out;
}

// Names made unique as R's make.unique(sep = "_") makes them: a name met
// before takes the first "_k" (k from 1) that no name holds yet.
void makeUnique(std::vector<std::string>& names) {
    // Holds every name from the start, later ones included, so that a suffix cannot collide with a
    // name still to come: a, a, a_1 becomes a, a_2, a_1.
    std::set<std::string> used(names.begin(), names.end());
    std::map<std::string, int> next;
    std::set<std::string> seen;
    for (std::string& name : names) {
        if (seen.insert(name).second) continue;
        // The counter is kept per name, so a third copy goes on from where the second stopped
        // instead of trying the taken suffixes again.
        int& k = next.emplace(name, 1).first->second;
        std::string candidate;
        do candidate = name + "_" + std::to_string(k++);
        while (used.count(candidate));
        used.insert(candidate);
        name = candidate;
    }
}

// One line of the file that is not blank: its text without the space at
// its end, and its number.
struct Line {
    std::string text;
    long number;
};

std::vector<Line> linesOf(const std::vector<char>& text) {
    std::vector<Line> out;
    long number = 0;
    size_t i = 0;
    while (i < text.size()) {
        // Counted before the blank test, so that skipped lines still advance the number used in
        // messages.
        ++number;
        const size_t start = i;
        while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
        size_t end = i;
        // Takes one line end and no more: \r first, then a \n that either follows that \r or ended
        // the text itself. In \n\n the second \n is thus left to count as a blank line of its own.
        if (i < text.size() && text[i] == '\r') ++i;
        if (i < text.size() && text[i] == '\n' && (i == end || text[i - 1] == '\r')) ++i;
        while (end > start && isSpace(text[end - 1])) --end;
        if (end > start) out.push_back({std::string(text.data() + start, end - start), number});
    }
    return out;
}

const char* const ALLELE_CODES =
    "genotypes are allele codes of 2 or 3 digits each, as in 0102 or 001002, with 0 for a "
    "missing allele";

}  // namespace

// Each check returns false at once with a message in error, and the later steps index without
// testing because the earlier checks passed. The vectors of out are appended to, so out must come
// in empty for the row numbers to match, and it may be partly filled after a failure.
bool readGenepop(const char* path, GenepopFile& out, std::string& error) {
    // Read whole, gzip inflated, as R's readLines() reads a file.
    InflatedStream stream;
    if (!openStream(path, stream)) {
        error = stream.error;
        return false;
    }
    // All the work is in the condition, which gathers the text in stream.text. The loop stops at
    // the end of the data and on failure alike, so the error has to be looked at afterwards.
    while (readMore(stream, 1)) {
    }
    if (!stream.error.empty()) {
        error = stream.error;
        return false;
    }
    const std::vector<char>& text = stream.text;
    // Messages name the file without its directories: data/x.gen is shown as x.gen.
    std::string base = path;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (base.find('/') != std::string::npos) base = base.substr(base.rfind('/') + 1);
    if (const char* nul = firstNul(text)) {
        const long line = 1 + static_cast<long>(std::count(static_cast<const char*>(text.data()), nul, '\n'));
        error = base + ", line " + std::to_string(line) +
                ": holds a NUL byte; a genepop file is text";
        return false;
    }
    const std::vector<Line> lines = linesOf(text);
    // Takes an index into lines, not a line number of the file; the two differ as soon as a blank
    // line was skipped.
    auto at = [&](size_t i) { return base + ", line " + std::to_string(lines[i].number) + ": "; };
    const size_t n = lines.size();
    std::vector<char> isPop(n, 0);
    size_t firstPop = n;
    // Starts at 1 because the first line is the title, even when it reads "Pop". firstPop stays n
    // when no such line is found.
    for (size_t i = 1; i < n; ++i) {
        isPop[i] = isPopLine(lines[i].text);
        if (isPop[i] && firstPop == n) firstPop = i;
    }
    if (firstPop == n) {
        error = base + ": no line \"Pop\" starts a population; a genepop file holds a title "
                "line, the locus names, then each population after a line \"Pop\"";
        return false;
    }
    if (firstPop < 2) {
        error = at(firstPop) + "\"Pop\" comes before any locus name; the locus names follow "
                "the title line, one per line or separated by commas";
        return false;
    }
    std::vector<std::string> loci;
    for (size_t i = 1; i < firstPop; ++i) {
        const std::string& s = lines[i].text;
        size_t from = 0;
        for (;;) {
            const size_t comma = s.find(',', from);
            const std::string name =
                trimmed(s.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
            // Empty pieces are dropped, so "a, b,," names two loci and a comma at the end of a
            // line does no harm.
            if (!name.empty()) loci.push_back(name);
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
    }
    for (size_t j = 0; j < loci.size(); ++j)
        if (std::find(loci.begin(), loci.begin() + static_cast<long>(j), loci[j]) !=
            loci.begin() + static_cast<long>(j)) {
            error = at(1) + "locus " + quoted(loci[j]) +
                    " is named twice; each locus needs a name of its own";
            return false;
        }

    // The individuals: a line with a comma starts one, a line without one
    // carries on the genotypes of the one above.
    auto starts = [&](size_t i) { return !isPop[i] && lines[i].text.find(',') != std::string::npos; };
    // Such a line directly after "Pop" has no individual above it to carry on. Refusing it here is
    // what lets the loop below append to genotypes.back().
    for (size_t i = firstPop + 1; i < n; ++i)
        if (!isPop[i] && !starts(i) && isPop[i - 1]) {
            error = at(i) + quoted(trimmed(lines[i].text)) +
                    " has no comma; each individual starts with its name and a comma before "
                    "its genotypes";
            return false;
        }
    // What remains to be caught is a "Pop" followed by another one or by the end of the file. Past
    // this point each population has at least one individual.
    for (size_t i = firstPop; i < n; ++i)
        if (isPop[i] && !(i + 1 < n && starts(i + 1))) {
            error = at(i) + "this \"Pop\" is followed by no individual";
            return false;
        }
    // One entry per individual in genotypes and lineOf, in step with out.individuals and
    // out.population; lastName has one entry per population.
    std::vector<std::string> genotypes;
    std::vector<size_t> lineOf;
    std::vector<std::string> lastName;
    for (size_t i = firstPop; i < n; ++i) {
        const std::string& s = lines[i].text;
        if (isPop[i]) {
            lastName.emplace_back();
            continue;
        }
        if (starts(i)) {
            const size_t comma = s.find(',');
            // Only the first comma divides the line. A later one stays with the genotypes, where
            // the test for digits refuses it.
            out.individuals.push_back(trimmed(s.substr(0, comma)));
            // Populations are numbered from 0: the "Pop" line has already added its entry to
            // lastName, so the first gives 1 - 1 = 0.
            out.population.push_back(static_cast<int>(lastName.size()) - 1);
            // Overwritten by each individual in turn, so it ends as the name of the last one,
            // which becomes the population's name.
            lastName.back() = out.individuals.back();
            genotypes.push_back(s.substr(comma + 1));
            lineOf.push_back(i);
        } else {
            // The space keeps the last genotype of one line apart from the first of the next;
            // without it 0102 and 0304 would join into one field.
            genotypes.back() += " " + s;
        }
    }
    // A last individual without a name leaves this empty, and the population is then called by its
    // place, as in pop2. Two populations may end up alike, hence makeUnique.
    for (size_t p = 0; p < lastName.size(); ++p)
        out.populations.push_back(lastName[p].empty() ? "pop" + std::to_string(p + 1) : lastName[p]);
    makeUnique(out.populations);

    const size_t people = genotypes.size(), nLoci = loci.size();
    std::vector<std::vector<std::string>> tokens(people);
    for (size_t r = 0; r < people; ++r) {
        // Trimmed first, since the space that usually follows the comma would otherwise count as
        // an empty first genotype.
        tokens[r] = fieldsOf(trimmed(genotypes[r]));
        const size_t found = tokens[r].size();
        // Once this holds for everyone, tokens[r][j] exists for every individual and locus below.
        if (found != nLoci) {
            error = at(lineOf[r]) + "individual " + quoted(out.individuals[r]) + " has " +
                    std::to_string(found) + (found == 1 ? " genotype" : " genotypes") +
                    " but the file names " + std::to_string(nLoci) + " loci";
            return false;
        }
    }
    for (size_t j = 0; j < nLoci; ++j)
        for (size_t r = 0; r < people; ++r)
            if (!allDigits(tokens[r][j])) {
                error = at(lineOf[r]) + "genotype " + quoted(tokens[r][j]) + " at locus " +
                        quoted(loci[j]) + " is not made of digits; " + ALLELE_CODES;
                return false;
            }

    for (size_t j = 0; j < nLoci; ++j) {
        // The lengths of the genotypes not missing, in the order they first occur.
        std::vector<size_t> sizes, shown;
        // Genotypes of zeros alone are passed over whatever their length, so a 0 among 4-digit
        // genotypes is no conflict. For 0102, 0000, 010203 sizes becomes 4, 6 and shown holds the
        // first and third individuals, to be quoted as examples.
        for (size_t r = 0; r < people; ++r) {
            const std::string& t = tokens[r][j];
            if (allZero(t) || std::find(sizes.begin(), sizes.end(), t.size()) != sizes.end()) continue;
            sizes.push_back(t.size());
            shown.push_back(r);
        }
        // The test for empty is needed because all_of is true of an empty range: a locus with
        // every genotype missing would pass for haploid.
        const bool haploid = !sizes.empty() && std::all_of(sizes.begin(), sizes.end(), [](size_t s) {
            return s == 2 || s == 3;
        });
        if (haploid) {
            out.haploid.push_back(loci[j]);
            continue;
        }
        // Lengths 2 and 4 together land here as a mixture, and a single length such as 5 as
        // unknown.
        if (sizes.size() > 1 || (sizes.size() == 1 && sizes[0] != 4 && sizes[0] != 6)) {
            std::string listed;
            for (size_t k = 0; k < shown.size(); ++k)
                listed += (k ? " and " : "") + quoted(tokens[shown[k]][j]);
            error = base + ": locus " + quoted(loci[j]) + " has genotypes " + listed +
                    (sizes.size() > 1 ? " of different lengths" : " of an unknown length") +
                    "; each locus needs one coding throughout: 4 digits (2-digit alleles, "
                    "0102) or 6 digits (3-digit alleles, 001002)";
            return false;
        }
        GenepopLocus locus;
        locus.name = loci[j];
        // Half the genotype's length: 4 gives 2 and 6 gives 3. It is 0 when nobody has a genotype,
        // and the loop below then skips each individual at its first test, before any allele is
        // cut out.
        locus.digits = sizes.empty() ? 0 : static_cast<int>(sizes[0] / 2);
        locus.genotypes.resize(people);
        // A genotype with one allele missing counts as wholly missing: 0100 is skipped like 0000,
        // and its entry stays as resize made it.
        for (size_t r = 0; r < people; ++r) {
            const std::string& t = tokens[r][j];
            if (allZero(t) || allZero(firstAllele(t, locus.digits)) ||
                allZero(secondAllele(t, locus.digits)))
                continue;
            locus.genotypes[r] = t;
        }
        out.loci.push_back(std::move(locus));
    }
    // Haploid loci make the reading fail only when no other locus is left; otherwise they are
    // dropped and named in out.note.
    if (out.loci.empty()) {
        const bool one = out.haploid.size() == 1;
        std::string listed;
        for (size_t k = 0; k < out.haploid.size(); ++k)
            listed += (k ? ", " : "") + quoted(out.haploid[k]);
        error = base + ": " + (one ? "its only locus " : "all its loci ") + listed +
                (one ? " holds" : " hold") +
                " haploid genotypes (one allele code per individual); the tests of "
                "Hardy-Weinberg proportions need diploid loci (genotypes of two allele codes, "
                "as 0102 or 001002)";
        return false;
    }
    if (!out.haploid.empty()) {
        const bool one = out.haploid.size() == 1;
        std::string listed;
        for (size_t k = 0; k < out.haploid.size(); ++k)
            listed += (k ? ", " : "") + quoted(out.haploid[k]);
        out.note = (one ? "locus " : "loci ") + listed + (one ? " holds" : " hold") +
                   " haploid genotypes (one allele code per individual) and " +
                   (one ? "is" : "are") + " left out";
    }
    out.title = lines[0].text;
    return true;
}
