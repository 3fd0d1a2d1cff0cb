// Fuzz target: PLINK 1 files. The input is read as the .bed and .bim of 1
// to 9 samples, as a pass reads them, with samples of each sex.
#include "../../src/read_bed.cpp"

#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputFile input(data, size);
    if (!input.ok()) return 0;
    int sex[9] = {1, 2, 3, 0, 1, 2, 3, 1, 2};
    for (int nSamples = 1; nSamples <= 9; ++nSamples) {
        SourceRequest request;
        request.samples.groups = 1;
        for (int s = 0; s < nSamples; ++s) {
            request.samples.group.push_back(sex[s] == SEX_OUT ? 0 : 1);
            request.samples.sex.push_back(sex[s]);
        }
        std::string error;
        std::unique_ptr<VariantSource> source(
            openBedSource(input.path(), input.path(), nSamples, request, error));
        if (source) readWholeSource(*source, 1);
    }
    return 0;
}
