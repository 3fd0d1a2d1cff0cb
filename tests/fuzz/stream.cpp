// Fuzz target: the inflating stream alone (gzip, BGZF or plain bytes), cut
// into lines as the VCF reader asks for them.
#include "../../src/readers.h"

#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputFile input(data, size);
    if (!input.ok()) return 0;
    InflatedStream s;
    if (!openStream(input.path(), s)) return 0;
    size_t begin, end;
    while (nextLine(s, begin, end, 2)) {
        if (begin > end || end >= s.text.size() || s.text[end] != '\n') __builtin_trap();
        s.textAt = end + 1;
    }
    return 0;
}
