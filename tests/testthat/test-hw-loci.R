# hw_test() on a data frame of loci: one row per locus, the same results as
# the loci tested one by one, independent of the number of worker processes.

loci_frame <- function() {
  set.seed(71)
  s3 <- random_sample(3, 14)
  s2 <- random_sample(2, 14)
  data.frame(L3 = input_forms(s3$table, c("x", "y", "z"))$text,
             L2 = input_forms(s2$table, c("p", "q"))$text,
             mono = rep(c("A/A", NA), 7),
             empty = NA_character_,
             L4 = input_forms(random_sample(4, 14)$table, c("a", "b", "c", "d"))$text)
}

test_that("each locus gets the result of testing it alone", {
  d <- loci_frame()
  out <- hw_test(d, method = "exact")
  expect_s3_class(out, "data.frame")
  expect_s3_class(out, "hw_loci")
  expect_identical(names(out), c("locus", "individuals", "alleles", "method",
                                 "tables", "p_LLR", "p_Prob", "p_U", "p_X2",
                                 "se_LLR", "se_Prob", "se_U", "se_X2",
                                 "Fis_WC", "Fis_RH", "note"))
  expect_identical(out$locus, names(d))
  for (i in c(1, 2, 5)) {
    r <- hw_test(d[[i]], method = "exact")
    expect_identical(unlist(out[i, c("p_LLR", "p_Prob", "p_U", "p_X2")], use.names = FALSE),
                     unname(r$p_values))
    expect_identical(out$tables[i], r$tables)
    expect_identical(out$individuals[i], r$individuals)
    expect_identical(out$alleles[i], length(r$allele_counts))
    expect_identical(out$method[i], "exact")
    expect_identical(out$note[i], "")
  }
  # A monomorphic locus has a single possible table and carries no
  # information: no P value, a note; an empty one has none either.
  expect_identical(unlist(out[3, 6:9], use.names = FALSE), rep(NA_real_, 4))
  expect_identical(out$method[3], "none")
  expect_identical(out$individuals[3], 7)
  expect_match(out$note[3], 'only one allele \\("A"\\) occurs')
  expect_true(all(is.na(unlist(out[4, 6:9]))))
  expect_match(out$note[4], "no genotypes")
})

test_that("with one seed the results do not depend on the number of cores", {
  d <- loci_frame()
  set.seed(72)
  one <- hw_test(d, method = "montecarlo", trials = 800, cores = 1)
  after_one <- .Random.seed
  set.seed(72)
  two <- hw_test(d, method = "montecarlo", trials = 800, cores = 2)
  expect_identical(two, one)
  expect_identical(.Random.seed, after_one)

  # Each locus ran with its own seed, drawn up front from the stream.
  set.seed(72)
  seeds <- sample.int(.Machine$integer.max, ncol(d))
  for (i in c(1, 5)) {
    set.seed(seeds[i])
    r <- hw_test(d[[i]], method = "montecarlo", trials = 800)
    expect_identical(unlist(one[i, 6:9], use.names = FALSE), unname(r$p_values))
  }
  expect_false(identical(one$p_LLR[c(1, 5)], hw_test(d, method = "montecarlo",
                                                     trials = 800)$p_LLR[c(1, 5)]))
})

test_that("bad input at any locus stops the whole run, naming the locus", {
  d <- loci_frame()
  d$L2[3] <- "pq"
  expect_error(hw_test(d), 'locus "L2": genotype 3 \\("pq"\\) does not split')
  many <- data.frame(ok = rep(c("A/A", "A/B"), 150), wide = paste0("a", 1:300, "/a", 1:300))
  expect_error(hw_test(many, method = "montecarlo", cores = 2),
               'locus "wide": the Monte Carlo test takes at most 256 alleles')
  # An error met while a worker runs a locus names the locus too.
  expect_error(hw_test(loci_frame()[c(2, 5)], method = "exact", time_limit = 0,
                       cores = 2),
               'locus "L4": the exact test reached the time limit')
})
