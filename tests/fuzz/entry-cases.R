# Calls that once failed the entry fuzz (tests/fuzz/entries.R), replayed
# before every run and judged as the random ones are. Each is kept with the
# change that fixed it.
list(
  # Count vectors of unequal lengths, read past their ends by the entry:
  # garbage counts and gigabytes asked for.
  quote(Zygotab:::batch_test(AA = 56670L, AB = integer(0), BB = 198L)),
  quote(Zygotab:::batch_test(AA = 65536, AB = c(296L, 218L, 207L, 177L, 171L, 77L),
                             BB = numeric(0), threads = NA)),
  quote(Zygotab:::x_exact_test(A = c(65536, 65536), B = c(10L, 24L, 0L, 5L, 29L, 18L),
                               AA = integer(0), AB = c(236L, 198L, 118L, 91L, 16L),
                               BB = data.frame(a = 1))),
  quote(Zygotab:::x_exact_test(A = c(65536, 65536, 65536, 65536, 65536), B = 65536,
                               AA = c(65536, 65536, 65536), AB = 0,
                               BB = c(65536, 65536, 65536))),
  # A VCF reader's handle closed as a .pgen reader's: deleted as the wrong
  # type (free() of an invalid pointer) before handles carried their type.
  quote(Zygotab:::close_pgen(Zygotab:::open_vcf(vcf)$reader)),
  # A histogram of 1e5 bins written into an empty vector (a segfault).
  quote(Zygotab:::exact_test(counts = c(65536, 65536, 65536), obs = c(2, -1, 2, Inf),
                             hist_stat = 3, bins = 1e+05, bounds = c(10, Inf), hist = NULL,
                             time_limit = 0, k = 2)))
