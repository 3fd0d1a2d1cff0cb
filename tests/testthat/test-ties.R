# Ties in the package's own results: a table counts as being as extreme as
# the observed one when its statistic is equal, up to the rounding of the
# computation, and not when it is merely close.

# Products of whole numbers, exactly, as digit vectors in base 1e4 (lowest
# digit first): each partial product stays below 2^53.
exact_product <- function(factors) {
  digits <- 1
  for (f in factors) {
    carry <- 0
    for (i in seq_along(digits)) {
      v <- digits[i] * f + carry
      digits[i] <- v %% 1e4
      carry <- v %/% 1e4
    }
    while (carry > 0) {
      digits <- c(digits, carry %% 1e4)
      carry <- carry %/% 1e4
    }
  }
  digits
}

# -1, 0 or 1 as the exact product of `a` is below, equal to or above that
# of `b`.
compare_products <- function(a, b) {
  x <- exact_product(a)
  y <- exact_product(b)
  if (length(x) != length(y)) return(sign(length(x) - length(y)))
  differ <- which(x != y)
  if (length(differ) == 0L) return(0)
  top <- max(differ)
  sign(x[top] - y[top])
}

# For two alleles with nA and nB copies, the probability of the table with
# h - 2 heterozygotes over that with h is h (h - 1) / (4 (AA + 1) (BB + 1)),
# AA and BB being the homozygotes of the table with h. Returns the factors
# of the numerator and of the denominator of the ratio of the table with
# `to` heterozygotes over the one with `from` (to < from, same parity).
two_allele_ratio <- function(nA, nB, from, to) {
  h <- seq(from, to + 2, by = -2)
  list(numerator = c(h, h - 1),
       denominator = c(rep(4, length(h)), (nA - h) / 2 + 1, (nB - h) / 2 + 1))
}

# Genotypes "A/A" ... of a table of two alleles.
two_allele_genotypes <- function(AA, AB, BB) rep(c("A/A", "A/B", "B/B"), c(AA, AB, BB))

# P values of the four statistics by enumerating every table plainly, a
# table counting where its statistic equals the observed one to `relative`
# (ties by construction are equal in exact arithmetic; distinct values of
# these small samples lie much further apart).
plain_p_values <- function(tab, m, relative = 1e-9) {
  obs <- ref_stats(tab, m)
  st <- vapply(ref_tables(m), ref_stats, numeric(4), m = m)
  near <- function(v, o) abs(v - o) <= relative * max(abs(o), 1)
  prob <- st["Prob", ]
  u_side <- if (obs[["U"]] < 0) st["U", ] <= obs[["U"]] | near(st["U", ], obs[["U"]]) else
    st["U", ] >= obs[["U"]] | near(st["U", ], obs[["U"]])
  c(LLR = sum(prob[st["LLR", ] <= obs[["LLR"]] | near(st["LLR", ], obs[["LLR"]])]),
    Prob = sum(prob[prob <= obs[["Prob"]] | near(prob, obs[["Prob"]])]),
    U = sum(prob[u_side]),
    X2 = sum(prob[st["X2", ] >= obs[["X2"]] | near(st["X2", ], obs[["X2"]])]))
}

test_that("a table 1.5e-7 more probable than the observed one is no tie", {
  # Counts AA/AB/BB = 131/194/64: in exact arithmetic the table with 184
  # heterozygotes is more probable than the observed one, by 1.52e-7.
  ratio <- two_allele_ratio(456, 322, 194, 184)
  expect_identical(compare_products(ratio$numerator, ratio$denominator), 1)
  excess <- exp(sum(log(ratio$numerator)) - sum(log(ratio$denominator))) - 1
  expect_equal(excess, 1.52e-7, tolerance = 0.01)

  g <- two_allele_genotypes(131, 194, 64)
  tab <- matrix(c(131, 194, 0, 64), 2, 2)
  plain <- plain_p_values(tab, c(456, 322))
  expect_equal(plain[["Prob"]], 0.6031, tolerance = 1e-4)
  # Every route of hw_test: the enumeration, and the walk from the most
  # probable table that two alleles take past max_tables.
  for (max_tables in c(1e8, 10)) {
    r <- hw_test(g, max_tables = max_tables)
    expect_identical(r$plan$method, if (max_tables == 10) "walk" else "exact")
    expect_equal(r$p_values, plain, tolerance = 1e-12, label = max_tables)
  }
  skip_if_not_installed("HardyWeinberg")
  hw <- HardyWeinberg::HWExact(c(AA = 131, AB = 194, BB = 64), pvaluetype = "selome",
                               verbose = FALSE)$pval
  expect_equal(hw_test(g)$p_values[["Prob"]], hw, tolerance = 1e-10)
})

test_that("tables of equal probability by construction are ties", {
  # Two alleles: tables whose probabilities are equal in exact arithmetic,
  # found by exact integer comparison of neighbouring tables.
  ties <- NULL
  for (n in 4:60) for (nA in seq(n, 2 * n - 1)) {
    nB <- 2 * n - nA
    if (nB < 2) next
    for (h in seq(2 + (nB %% 2), nB, by = 2)) {
      ratio <- two_allele_ratio(nA, nB, h, h - 2)
      if (compare_products(ratio$numerator, ratio$denominator) == 0)
        ties <- rbind(ties, c(AA = (nA - h) / 2, AB = h, BB = (nB - h) / 2))
    }
  }
  expect_gt(nrow(ties), 5)
  for (i in seq_len(nrow(ties))) {
    t <- ties[i, ]
    tab <- matrix(c(t[["AA"]], t[["AB"]], 0, t[["BB"]]), 2, 2)
    m <- c(2 * t[["AA"]] + t[["AB"]], t[["AB"]] + 2 * t[["BB"]])
    plain <- plain_p_values(tab, m)
    g <- two_allele_genotypes(t[["AA"]], t[["AB"]], t[["BB"]])
    for (max_tables in c(1e8, 1))
      expect_equal(hw_test(g, max_tables = max_tables)$p_values[["Prob"]], plain[["Prob"]],
                   tolerance = 1e-12, label = paste(c(t, max_tables), collapse = "/"))
  }

  # Alleles of equal counts: the table with the two swapped has the same
  # probability and statistics, and both count. Random tables of four
  # alleles whose first two have equal counts, and which differ from their
  # mirror image.
  set.seed(91)
  found <- 0
  while (found < 4) {
    s <- random_sample(4, 9)
    sym <- s$table + t(s$table)
    m <- rowSums(sym)
    if (m[1] != m[2]) next
    swap <- c(2, 1, 3, 4)
    mirror <- sym[swap, swap]
    mirror[upper.tri(mirror)] <- 0
    diag(mirror) <- diag(mirror) / 2
    if (identical(mirror, s$table)) next
    found <- found + 1
    expect_equal(ref_stats(mirror, m), ref_stats(s$table, m), tolerance = 1e-14)
    plain <- plain_p_values(s$table, m)
    # The observed table has at least its mirror as a tie.
    prob <- vapply(ref_tables(m), function(a) ref_stats(a, m)[["Prob"]], 0)
    expect_gte(sum(abs(prob / ref_stats(s$table, m)[["Prob"]] - 1) <= 1e-9), 2)
    for (method in c("exact", "auto")) {
      r <- hw_test(input_forms(s$table, c("A", "B", "C", "D"))$lower, method = method)
      expect_equal(r$p_values, plain, tolerance = 1e-12,
                   label = paste(method, paste(m, collapse = ",")))
    }
  }
})
