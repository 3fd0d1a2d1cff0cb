# The numerics of the two-allele kernels (the batch test behind hw_snps and
# the X-chromosome test): bounds on their input, memory and time set by the
# data, ties within rounding only, P values in [0, 1] and precise at large n.

# Prime exponents of n! (Legendre's formula) for the primes `primes`.
factorial_exponents <- function(n, primes) {
  vapply(primes, function(p) {
    e <- 0
    q <- p
    while (q <= n) {
      e <- e + n %/% q
      q <- q * p
    }
    e
  }, 0)
}

# Every table of the genotype counts g = (AA, AB, BB), with its probability
# in exact rational terms: each table's probability, up to a constant, is
# 2^het / (AA! het! BB!), written as a vector of prime exponents, so that
# two tables tie exactly when their vectors are equal. Tables that do not
# tie are ordered by lgamma differences, which at these sizes are far
# larger than their rounding (checked). Returns the P value of Prob, the
# mid-P value and the one-sided P values.
exact_reference <- function(g) {
  n <- sum(g)
  a <- 2 * g[1] + g[2]
  b <- 2 * g[3] + g[2]
  het <- seq(a %% 2, min(a, b), by = 2)
  aa <- (a - het) / 2
  bb <- (b - het) / 2
  primes <- Filter(function(p) p < 4 || all(p %% 2:floor(sqrt(p)) != 0), 2:max(2, n))
  key <- vapply(seq_along(het), function(i) {
    e <- -(factorial_exponents(aa[i], primes) + factorial_exponents(het[i], primes) +
             factorial_exponents(bb[i], primes))
    e[1] <- e[1] + het[i]
    paste(e, collapse = ",")
  }, "")
  ln_p <- het * log(2) - lfactorial(het) - lfactorial(aa) - lfactorial(bb)
  seen <- which(het == g[2])
  tie <- key == key[seen]
  gap <- abs(ln_p - ln_p[seen])[!tie]
  stopifnot(length(gap) == 0 || min(gap) > 1e-9)
  p <- exp(ln_p - max(ln_p))
  p <- p / sum(p)
  prob <- sum(p[tie | ln_p < ln_p[seen]])
  c(Prob = prob, midp = prob - sum(p[tie]) / 2,
    het_excess = sum(p[het >= g[2]]), het_deficit = sum(p[het <= g[2]]))
}

test_that("ties are exact ties only, and every exact tie is found", {
  # All observed tables of every sample of up to 40 individuals, and the
  # counts where a table 1.5e-7 more probable than the observed one was
  # counted as a tie (plink2 and HardyWeinberg give 0.6031).
  g <- do.call(rbind, lapply(1:40, function(n) do.call(rbind, lapply(1:n, function(b) {
    het <- seq(b %% 2, min(b, 2 * n - b), by = 2)
    cbind((2 * n - b - het) / 2, het, (b - het) / 2)
  }))))
  g <- rbind(g, c(131, 194, 64), c(64, 194, 131))
  batch <- Zygotab:::batch_test(g[, 1], g[, 2], g[, 3])$p
  ref <- t(apply(g, 1, exact_reference))
  cols <- c("Prob", "midp", "het_excess", "het_deficit")
  expect_equal(batch[, cols], ref[, cols], tolerance = 1e-12, ignore_attr = TRUE)
  # Samples where other tables tie exactly with the observed one.
  expect_gt(sum(ref[, "Prob"] - ref[, "midp"] > 0.5 * batch[, "Prob"] - ref[, "midp"] + 1e-9), 0)
  near <- hw_snps(data.frame(AA = 131, AB = 194, BB = 64))$p_Prob
  expect_equal(near, ref[nrow(g), "Prob"], tolerance = 1e-12, ignore_attr = TRUE)
  expect_equal(round(near, 4), 0.6031)
})

test_that("P values at a million individuals are right to 1e-12", {
  # One copy of each: the two tables are in the ratio 1 to 1999998.
  r <- Zygotab:::batch_test(999999, 0, 1)$p
  expect_equal(r[, "Prob"], 1 / 1999999, tolerance = 1e-15, ignore_attr = TRUE)
  expect_equal(r[, "midp"], 0.5 / 1999999, tolerance = 1e-15, ignore_attr = TRUE)
  expect_equal(hw_snps(data.frame(AA = 999999, AB = 0, BB = 1))$p_Prob, 1 / 1999999,
               tolerance = 1e-15)
  # Samples in Hardy-Weinberg proportions, and far from them: at allele
  # frequencies 0.5 and 0.4, 6 to 30 standard deviations off in
  # heterozygotes, down to P values of 1e-275 reached thousands of steps
  # from the mode.
  set.seed(5)
  draw <- function() {
    p <- stats::runif(1, 0.05, 0.95)
    as.vector(stats::rmultinom(1, 1e6, c(p^2, 2 * p * (1 - p), (1 - p)^2)))
  }
  het <- 5e5 + 500 * c(-30, -20, -10, -6, 6, 10, 20, 30)
  far <- cbind((1e6 - het) / 2, het, (1e6 - het) / 2)
  far <- rbind(far, cbind(far[, 1] - 1e5, far[, 2], far[, 3] + 1e5)[1:4, ])
  g <- rbind(c(999999, 0, 1), c(999998, 2, 0), c(999990, 9, 1), c(998001, 1998, 1),
             t(replicate(30, draw())), far)
  batch <- Zygotab:::batch_test(g[, 1], g[, 2], g[, 3])$p
  ref <- t(apply(g, 1, ratio_reference))
  cols <- c("Prob", "midp", "het_excess", "het_deficit")
  expect_true(any(ref[, "Prob"] < 1e-270) && any(ref[, "Prob"] > 0.5))
  expect_lt(max(abs(batch[, cols] - ref[, cols]) / ref[, cols]), 1e-12)
  skip_if_not_installed("HardyWeinberg")
  x <- g
  colnames(x) <- c("AA", "AB", "BB")
  hw <- HardyWeinberg::HWExactStats(x, verbose = FALSE)
  expect_equal(batch[, "Prob"], hw, tolerance = 1e-12)
})

test_that("P values deep in the tails and in the subnormal range are right", {
  # The exact test's exp() rounds to multiples of 2^-1074 there; relative
  # sums do not.
  g <- rbind(c(1911, 1178, 1911), c(18432, 1136, 432), c(799, 2, 199), c(0, 1000, 0))
  batch <- Zygotab:::batch_test(g[, 1], g[, 2], g[, 3])$p
  ref <- t(apply(g, 1, ratio_reference))
  expect_true(all(ref[, "Prob"] < 1e-200))
  expect_equal(batch[, "Prob"], ref[, "Prob"], tolerance = 1e-12, ignore_attr = TRUE)
  expect_equal(batch[, "midp"], ref[, "midp"], tolerance = 1e-12, ignore_attr = TRUE)
})

test_that("every P value lies in [0, 1]", {
  set.seed(9)
  g <- rbind(c(47, 23, 341296), c(4, 391112, 0),
             t(replicate(3000, {
               n <- sample(c(10, 1000, 1e5, 4e5), 1)
               as.vector(stats::rmultinom(1, n, stats::runif(3)^4))
             })))
  p <- Zygotab:::batch_test(g[, 1], g[, 2], g[, 3])$p
  expect_true(all(p >= 0 & p <= 1))
  r <- hw_snps(data.frame(AA = c(47, 4), AB = c(23, 391112), BB = c(341296, 0)))
  expect_lte(r$p_het_excess[1], 1)
  expect_lte(r$p_het_deficit[2], 1)
  x <- Zygotab:::x_exact_test(c(4e5, 3, 200), c(4e5, 5, 1), c(1, 0, 7e4), c(0, 2e5, 3),
                              c(4e5, 0, 1e5))
  expect_true(all(x$p >= 0 & x$p <= 1 & x$midp >= 0 & x$midp <= x$p))
})

# Runs `code` (R source text) in a fresh R limited to `megabytes` of address
# space and returns what it printed, or the error it met.
in_capped_r <- function(code, megabytes = 3000) {
  skip_on_os("windows")
  skip_without_fresh_r()
  skip_if(nzchar(Sys.getenv("ASAN_OPTIONS")),
          "a cap on the address space leaves no room for the sanitizer's shadow memory")
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c("library(Zygotab)", code), script)
  out <- suppressWarnings(system2("bash", c("-c", shQuote(sprintf(
    "ulimit -v %d; R_LIBS=%s %s --vanilla %s 2>&1", megabytes * 1024, shQuote(libs),
    shQuote(file.path(R.home("bin"), "Rscript")), shQuote(script)))), stdout = TRUE))
  paste(out, collapse = "\n")
}

test_that("a request for huge counts takes memory by the tables visited", {
  # Before, 1.5e9 doubles a table for the first, and as many for the X
  # counts' ln j!.
  out <- in_capped_r(c(
    "r <- hw_snps(data.frame(AA = 5e8, AB = 5e8, BB = 1))",
    "cat('batch', unlist(r[grep('^p_', names(r))]), '\\n')",
    "x <- hw_snps(data.frame(A = 5e8, B = 1, AA = 1, AB = 1, BB = 3e8))",
    "cat('x', x$p_Prob, x$p_midp, '\\n')"))
  expect_match(out, "batch 0 0 0 0 0 0 1", fixed = TRUE)
  expect_match(out, "x 0 0", fixed = TRUE)
})

test_that("X counts beyond the library's limits get a clear R error", {
  expect_error(hw_snps(data.frame(A = 1.5e9, B = 1e9, AA = 1, AB = 1, BB = 1)),
               "allele copies .* at most 2147483647")
  expect_error(hw_snps(data.frame(A = 3e9, B = 1e9, AA = 1, AB = 1, BB = 1)),
               "larger than 2147483647")
  expect_error(Zygotab:::x_exact_test(-5L, 3L, 2L, 1L, 1L), "male A count -5")
  expect_error(Zygotab:::x_exact_test(1:2, 3L, 2L, 1L, 1L), "one length")
  expect_error(Zygotab:::x_exact_test(1L, NA, 2L, 1L, 1L), "male B count NA")
  expect_error(Zygotab:::x_exact_test(1L, 2L, 2.5, 1L, 1L), "not a whole number")
  expect_error(.Call(Zygotab:::C_xChromosomeTest, 1L, 2L, 3L, 4L, 5), "integer vector")
  expect_error(.Call(Zygotab:::C_xChromosomeTest, 1L, 2L, 3L, 4L, 1:2), "one length")
})

test_that("the batch test's entry checks its input", {
  expect_error(Zygotab:::batch_test(1:3, 1:2, 1:3), "lengths 3, 2 and 3")
  expect_error(Zygotab:::batch_test(1L, NA, 1L), "NA genotype count")
  expect_error(Zygotab:::batch_test(1L, -1L, 1L), "counts must be 0 or more")
  expect_error(Zygotab:::batch_test(1e9, 1e9, 1), "add up to at most")
  expect_error(.Call(Zygotab:::C_snptest, 1L, 1L, 1, 1L), "integer vectors")
  expect_error(.Call(Zygotab:::C_snptest, 1L, 1L, 1L, NA_integer_), "thread count")
})

# The X-chromosome test by its definition, with ties decided exactly: the
# probability of an outcome is, up to a constant, 2^fAB / (mA! mB! fAA! fAB!
# fBB!), compared as prime exponent vectors. Returns P, mid-P and the number
# of outcomes.
x_exact_reference <- function(A, B, AA, AB, BB) {
  nm <- A + B
  nf <- AA + AB + BB
  nA <- A + 2 * AA + AB
  primes <- Filter(function(p) p < 4 || all(p %% 2:floor(sqrt(p)) != 0), 2:max(2, nm + nf))
  cells <- NULL
  for (ma in max(0, nA - 2 * nf):min(nm, nA)) {
    a <- nA - ma
    for (fab in seq(a %% 2, min(a, 2 * nf - a), by = 2))
      cells <- rbind(cells, c(ma, nm - ma, (a - fab) / 2, fab, nf - (a - fab) / 2 - fab))
  }
  key <- apply(cells, 1, function(x) {
    e <- -Reduce(`+`, lapply(x, factorial_exponents, primes = primes))
    e[1] <- e[1] + x[4]
    paste(e, collapse = ",")
  })
  ln_p <- cells[, 4] * log(2) - rowSums(lfactorial(cells))
  seen <- which(cells[, 1] == A & cells[, 4] == AB)
  tie <- key == key[seen]
  p <- exp(ln_p - max(ln_p))
  p <- p / sum(p)
  prob <- sum(p[tie | ln_p < ln_p[seen]])
  c(p = prob, midp = prob - sum(p[tie]) / 2, outcomes = nrow(cells))
}

test_that("X-chromosome P values, exact ties and outcome counts follow the definition", {
  set.seed(31)
  cases <- rbind(c(29, 26, 21, 47, 28), c(227, 141, 0, 0, 0), c(0, 0, 10, 0, 0),
                 c(0, 0, 0, 1, 9), c(3, 0, 0, 0, 0), c(0, 5, 0, 0, 4), c(1, 1, 1, 1, 1),
                 t(replicate(80, sample(0:9, 5, replace = TRUE))))
  r <- Zygotab:::x_exact_test(cases[, 1], cases[, 2], cases[, 3], cases[, 4], cases[, 5])
  ref <- t(apply(cases, 1, function(x) do.call(x_exact_reference, as.list(x))))
  expect_equal(r$p, ref[, "p"], tolerance = 1e-12)
  expect_equal(r$midp, ref[, "midp"], tolerance = 1e-12)
  expect_equal(r$outcomes, ref[, "outcomes"])
})

test_that("X variants with one possible outcome are flagged as one-table samples", {
  # Typed only in males; no males and one copy of the minor allele.
  r <- hw_snps(data.frame(A = c(227, 0, 30), B = c(141, 0, 20), AA = c(0, 9, 10),
                          AB = c(0, 1, 20), BB = c(0, 0, 10)))
  expect_identical(r$p_Prob[1:2], c(1, 1))
  expect_identical(r$p_midp[1:2], c(0.5, 0.5))
  expect_match(r$note[1:2], "one possible table", fixed = TRUE)
  expect_identical(r$note[3], "X-chromosome exact test")
})

test_that("the X test of extreme counts visits only what weighs, and ends soon", {
  # Before, 81 s; now the walk stops where the rest is negligible.
  r <- hw_snps(data.frame(A = 4e5, B = 4e5, AA = 1, AB = 0, BB = 4e5))
  expect_identical(r$p_Prob, 0)
  ref <- x_exact_reference(40, 40, 1, 0, 40)
  expect_equal(Zygotab:::x_exact_test(40, 40, 1, 0, 40)$p, ref[["p"]], tolerance = 1e-12)
})

test_that("Ctrl-C stops a long X-chromosome test and leaves it ready", {
  r <- interrupt_in_fresh_r(
    "Zygotab:::x_exact_test(2e8, 2e8, 4.99e7, 1.002e8, 4.99e7)",
    "Zygotab:::x_exact_test(29, 26, 21, 47, 28)")
  expect_null(r$crashed)
  expect_false(r$finished)
  expect_lt(r$seconds, 1)
  expect_equal(r$after$p, x_exact_reference(29, 26, 21, 47, 28)[["p"]], tolerance = 1e-12)
})
