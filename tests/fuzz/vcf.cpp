// Fuzz target: a VCF (plain, gzip or BGZF) or a BCF read as hw_snps reads
// it, its header and then every block of lines (records), with samples of
// each sex and some left out.
// Links: src/bcf.cpp
#include "../../src/vcf.cpp"

#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputFile input(data, size);
    if (!input.ok()) return 0;
    VcfReader r;
    if (!openVcf(input.path(), r)) return 0;
    std::vector<int> sex(static_cast<size_t>(r.nSamples));
    for (size_t s = 0; s < sex.size(); ++s) sex[s] = static_cast<int>(s % 4);
    for (int block = 0; block < 10000; ++block) {
        if (!readVcfBlock(r, sex.data(), 2)) break;
        size_t n = 0;
        for (const VcfPart& part : r.parts) {
            n += part.variants.size();
            // What the wrapper hands to R: every table within the part's.
            for (const VcfVariant& v : part.variants) {
                size_t m = static_cast<size_t>(v.tableAlleles);
                if (m && v.tableAt + m + m * (m + 1) / 2 > part.tables.size()) __builtin_trap();
                if (v.untested < 0 || v.untested >= N_UNTESTED) __builtin_trap();
            }
        }
        if (n == 0 && r.atEnd) break;
    }
    return 0;
}
