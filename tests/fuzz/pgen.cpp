// Fuzz target: PLINK 2 files. The input is read as a .pvar, and as a .pgen
// whose header gives its dimensions (as its .psam and .pvar would), its
// variants counted in blocks with samples of each sex and some sites of
// three alleles, and read as a pass reads it with a .pvar of such sites.
#include "../../src/read_pgen.cpp"

#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputFile input(data, size);
    if (!input.ok()) return 0;
    PvarTable pvar;
    parsePvar(input.path(), pvar);
    if (size < 11) return 0;
    uint64_t nVariants = littleEndian(data + 3, 4), nSamples = littleEndian(data + 7, 4);
    // Dimensions that a small input cannot hold are the header check's to
    // refuse; larger ones only make room for counts.
    if (nVariants > (1u << 16) || nSamples > (1u << 16)) return 0;
    // A .psam without samples is refused before its .pgen is opened.
    if (nSamples == 0) return 0;
    PgenFile f;
    if (!openPgen(input.path(), static_cast<int>(nSamples), static_cast<double>(nVariants), f))
        return 0;
    std::vector<int> sex(nSamples);
    for (size_t s = 0; s < sex.size(); ++s) sex[s] = static_cast<int>(s % 4);
    const int block = 512;
    for (uint32_t first = 0; first < f.nVariants; first += block) {
        int count = static_cast<int>(std::min<uint32_t>(block, f.nVariants - first));
        std::vector<int> kind(static_cast<size_t>(count)), alleles(kind.size());
        for (size_t v = 0; v < kind.size(); ++v) {
            kind[v] = static_cast<int>((first + v) % N_KINDS);
            alleles[v] = (first + v) % 3 == 2 ? 3 : 2;
        }
        std::vector<int> out(static_cast<size_t>(N_COUNT_ROWS) * kind.size(), 0);
        if (!countPgenBlock(f, first, count, sex.data(), kind.data(), alleles.data(), 2,
                            out.data()))
            break;
    }
    // The pass over the same file, with a .pvar of its variants on every
    // kind of chromosome, every third of three alleles.
    std::string sites = "#CHROM\tPOS\tID\tREF\tALT\n";
    const char* const chroms[N_KINDS] = {"1", "X", "Y", "MT", "XY"};
    for (uint32_t v = 0; v < f.nVariants; ++v)
        sites += std::string(chroms[v % N_KINDS]) + "\t" + std::to_string(v + 1) + "\tv\tA\t" +
                (v % 3 == 2 ? "C,G" : "C") + "\n";
    InputFile pvarFile(reinterpret_cast<const uint8_t*>(sites.data()), sites.size());
    if (!pvarFile.ok()) return 0;
    SourceRequest request;
    for (size_t s = 0; s < sex.size(); ++s) {
        request.samples.group.push_back(sex[s] == SEX_OUT ? 0 : 1);
        request.samples.sex.push_back(sex[s]);
    }
    std::string error;
    std::unique_ptr<VariantSource> source(openPgenSource(
        input.path(), pvarFile.path(), static_cast<int>(nSamples), request, error));
    if (source) readWholeSource(*source, 1);
    return 0;
}
