// Fuzz target: a file of result rows read back as read_hw_snps() reads it
// (the stream, the last line found from the end or by a first reading,
// the rows parsed on threads into columns of the rows stated), its
// columns typed by the names of its own header line, and the joiner's
// search for a last line, plain and BGZF.
// Links: src/rows_text.cpp src/read_bgzf_index.cpp src/read_pgen.cpp
#include "../../src/rows_file.cpp"

#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputFile input(data, size);
    if (!input.ok()) return 0;
    uint64_t trailerAt;
    double stated;
    std::string error;
    for (bool gzip : {false, true})
        if (findTrailer(input.path(), gzip, trailerAt, stated, error) && (trailerAt > size || stated < 0))
            __builtin_trap();
    // The header line names the columns, typed as R types them.
    InflatedStream s;
    if (!openStream(input.path(), s)) return 0;
    size_t begin, end;
    if (!nextLine(s, begin, end, 1)) return 0;
    std::vector<std::string> names;
    std::vector<int> kinds;
    const char* const text[] = {"variant", "chrom", "allele_A", "allele_B", "pop", "note"};
    for (size_t from = begin;;) {
        const void* tab = std::memchr(s.text.data() + from, '\t', end - from);
        const size_t stop = tab ? static_cast<size_t>(static_cast<const char*>(tab) - s.text.data()) : end;
        names.emplace_back(s.text.data() + from, stop - from);
        kinds.push_back(std::any_of(std::begin(text), std::end(text),
                                    [&](const char* t) { return names.back() == t; })
                            ? RESULT_TEXT : RESULT_NUMBER);
        if (!tab || names.size() > 64) break;
        from = stop + 1;
    }
    ResultReader r;
    r.threads = 2;
    r.layout.names = names;
    r.layout.kinds = kinds;
    if (!r.layout.index() || !openResults(input.path(), r)) return 0;
    const size_t n = static_cast<size_t>(r.expected);
    std::vector<std::vector<double>> columns(static_cast<size_t>(r.layout.numbers), std::vector<double>(n));
    std::vector<double*> at;
    for (auto& c : columns) at.push_back(c.data());
    while (nextResults(r, at.data())) {
        size_t rows = 0;
        for (const LineRun& run : r.runs) {
            if (run.firstRow != r.chunkFirst + static_cast<double>(rows)) __builtin_trap();
            rows += run.rows;
            for (const TextCells& cells : run.text) {
                if (cells.ends.size() != run.rows) __builtin_trap();
                if (!cells.ends.empty() && cells.ends.back() != cells.bytes.size()) __builtin_trap();
            }
        }
        if (rows != r.chunkRows || r.rows > r.expected) __builtin_trap();
    }
    if (r.error.empty() && endResults(r) && r.rows != r.expected) __builtin_trap();
    return 0;
}
