// Fuzz target: PLINK 1 files. The input is read as a .bim, and as a .bed
// of 1 to 9 samples (as many variants as its size holds), checked and
// counted with samples of each sex.
#include "../../src/bed.cpp"

#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputFile input(data, size);
    if (!input.ok()) return 0;
    BimTable bim;
    parseBim(input.path(), bim);
    int sex[9] = {1, 2, 3, 0, 1, 2, 3, 1, 2};
    for (int nSamples = 1; nSamples <= 9; ++nSamples) {
        size_t bytes = (static_cast<size_t>(nSamples) + 3) / 4;
        int nVariants = size < 3 ? 0 : static_cast<int>(std::min<size_t>((size - 3) / bytes, 4096));
        char message[2048];
        bedObstacle(input.path(), nSamples, nVariants, message, sizeof message);
        if (message[0] || nVariants == 0) continue;
        std::vector<int> kind(static_cast<size_t>(nVariants));
        for (size_t v = 0; v < kind.size(); ++v) kind[v] = static_cast<int>(v % N_KINDS);
        std::vector<int> out(static_cast<size_t>(N_COUNT_ROWS) * kind.size(), 0);
        std::string error;
        if (!countBedBlock(input.path(), nSamples, 0, nVariants, sex, kind.data(), 2, out.data(),
                           error))
            continue;
        // Every sample counted once a variant, in its row of every sample.
        int included = 0;
        for (int s = 0; s < nSamples; ++s) included += sex[s] != SEX_OUT;
        for (size_t v = 0; v < kind.size(); ++v) {
            const int* c = out.data() + N_COUNT_ROWS * v;
            if (c[CALL_AA] + c[CALL_AB] + c[CALL_BB] + c[CALL_MISSING] != included)
                __builtin_trap();
        }
    }
    return 0;
}
