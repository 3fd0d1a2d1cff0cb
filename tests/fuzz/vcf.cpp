// Fuzz target: a VCF (plain, gzip or BGZF) or a BCF read as hw_snps reads
// it, its header and then every batch of lines (records), in two groups of
// samples of each sex, some left out.
// Links: src/read_bcf.cpp src/read_bgzf_index.cpp src/rows_text.cpp src/read_pgen.cpp
#include "../../src/read_vcf.cpp"

#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputFile input(data, size);
    if (!input.ok()) return 0;
    VcfReader r;
    if (!openVcf(input.path(), r)) return 0;
    VcfSource source;
    source.r = &r;
    source.path = r.path;
    source.groups = 2;
    source.classOf.assign(static_cast<size_t>(r.nSamples), -1);
    for (int s = 0; s < r.nSamples; ++s)
        if (s % 4 > 0) source.classOf[static_cast<size_t>(s)] = SEX_CLASSES * (s % 2) + s % 4 - 1;
    readWholeSource(source, 2);
    return 0;
}
