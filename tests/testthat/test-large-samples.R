# Samples of up to a million individuals whose tables are few: the observed
# table is one of the tables the test visits, and must count as tied with
# itself however the library and R round the large factorials involved.

# Exact P values of two-allele genotype counts (AA, AB, BB) by listing every
# heterozygote count; tables within `tol` of the observed value tie with it.
# The cases below have no other table that close, so the tolerance only
# decides that the observed table counts.
two_allele_reference <- function(aa, ab, bb, tol = 1e-6) {
  n <- aa + ab + bb
  a <- 2 * aa + ab
  b <- 2 * bb + ab
  h <- seq(min(a, b) %% 2, min(a, b), by = 2)
  haa <- (a - h) / 2
  hbb <- (b - h) / 2
  ln_prob <- lfactorial(n) + lfactorial(a) + lfactorial(b) - lfactorial(2 * n) -
    lfactorial(haa) - lfactorial(h) - lfactorial(hbb) + h * log(2)
  prob <- exp(ln_prob)
  e <- c(a * a / (4 * n), a * b / (2 * n), b * b / (4 * n))
  llr <- function(x) sum(ifelse(x > 0, x * log(e / x), 0))
  cells <- cbind(haa, h, hbb)
  st_llr <- apply(cells, 1, llr)
  st_u <- 2 * n * (haa / a + hbb / b) - n
  st_x2 <- apply(cells, 1, function(x) sum((x - e)^2 / e))
  o <- which(h == ab)
  u_side <- if (st_u[o] < -tol) st_u <= st_u[o] + tol else st_u >= st_u[o] - tol
  c(LLR = sum(prob[st_llr <= st_llr[o] + tol]),
    Prob = sum(prob[ln_prob <= ln_prob[o] + tol]),
    U = sum(prob[u_side]),
    X2 = sum(prob[st_x2 >= st_x2[o] - tol]))
}

test_that("the observed table of a large sample ties with itself", {
  cases <- rbind(c(999999, 1, 0), c(0, 23, 99977), c(1, 0, 999999),
                 c(0, 2, 999998), c(3, 40, 999957), c(250000, 500000, 250000))
  for (i in seq_len(nrow(cases))) {
    g <- cases[i, ]
    ref <- two_allele_reference(g[1], g[2], g[3])
    counts <- matrix(c(g[1], g[2], 0, g[3]), 2,
                     dimnames = list(c("A", "B"), c("A", "B")))
    exact <- hw_test(counts, method = "exact")$p_values
    expect_equal(unname(exact), unname(ref), tolerance = 1e-6,
                 label = paste("hw_test of", paste(g, collapse = "/")))
    batch <- hw_snps(data.frame(AA = g[1], AB = g[2], BB = g[3]))
    expect_equal(unname(unlist(batch[1, c("p_LLR", "p_Prob", "p_U", "p_X2")])),
                 unname(ref), tolerance = 1e-6,
                 label = paste("hw_snps of", paste(g, collapse = "/")))
  }
})

test_that("every table drawn from a one-table sample of a million ties with it", {
  counts <- matrix(c(999999, 1, 0, 0), 2, dimnames = list(c("A", "B"), c("A", "B")))
  r <- hw_test(counts, method = "montecarlo", trials = 64)
  expect_equal(unname(r$p_values), rep(1, 4))
})
