# hw_test(x, pop = ...): every locus within every population, from data
# frames, genind and loci objects and two allele columns per locus.

population_frame <- function() {
  set.seed(121)
  one <- function(k, n) input_forms(random_sample(k, n)$table, letters[seq_len(k)])$text
  data.frame(pop = rep(c("north", "south", "east"), c(14, 12, 10)),
             L1 = c(one(3, 14), one(2, 12), one(4, 10)),
             L2 = c(one(2, 14), one(3, 12), rep(c("a/a", "a/b", "a/a", "a/a", NA), 2)),
             stringsAsFactors = FALSE)
}

# Weir & Cockerham's (1984) estimate for one sample from its analysis of
# variance: per allele u, b = n/(n-1) [p(1-p) - (2n-1)/(4n) h] and c = h/2,
# with h the share of individuals heterozygous for u; F = 1 - sum c / sum (b + c).
wc_anova <- function(genotypes) {
  a <- do.call(rbind, strsplit(genotypes[!is.na(genotypes)], "/"))
  n <- nrow(a)
  b <- c <- 0
  for (u in unique(c(a))) {
    p <- mean(a == u)
    h <- mean((a[, 1] == u) != (a[, 2] == u))
    b <- b + n / (n - 1) * (p * (1 - p) - (2 * n - 1) / (4 * n) * h)
    c <- c + h / 2
  }
  1 - c / (b + c)
}

test_that("each population x locus gets the result of testing it alone", {
  d <- population_frame()
  out <- hw_test(d, pop = "pop", method = "exact")
  expect_s3_class(out, "hw_loci")
  expect_identical(names(out)[1:2], c("population", "locus"))
  expect_identical(levels(out$population), c("north", "south", "east"))
  expect_identical(as.character(out$population), rep(c("north", "south", "east"), each = 2))
  expect_identical(out$locus, rep(c("L1", "L2"), 3))
  for (i in 1:5) {
    g <- d[[out$locus[i]]][d$pop == out$population[i]]
    r <- hw_test(g, method = "exact")
    expect_identical(unlist(out[i, c("p_LLR", "p_Prob", "p_U", "p_X2")], use.names = FALSE),
                     unname(r$p_values))
    expect_identical(out$tables[i], r$tables)
    expect_identical(out$individuals[i], r$individuals)
    expect_equal(out$Fis_WC[i], wc_anova(g), tolerance = 1e-12)
    expect_true(all(is.na(unlist(out[i, c("se_LLR", "se_Prob", "se_U", "se_X2")]))))
  }
  # A vector of labels gives the same; pop = FALSE and no pop pool them.
  expect_identical(hw_test(d[-1], pop = d$pop, method = "exact"), out)
  expect_identical(levels(hw_test(d[-1], pop = factor(d$pop), method = "exact")$population),
                   c("east", "north", "south"))
  pooled <- hw_test(d[-1], method = "exact")
  expect_identical(pooled$locus, c("L1", "L2"))
  expect_false("population" %in% names(pooled))
  # One locus given as a vector of genotypes.
  one <- hw_test(d$L1, pop = d$pop, method = "exact")
  expect_identical(unname(unlist(one[, 7:10])), unname(unlist(out[out$locus == "L1", 7:10])))
})

test_that("a sample with a single possible table gets P values of 1 and a note", {
  d <- data.frame(L = c("a/a", "a/a", "a/b", "a/a", "a/a", "a/b", "b/b", NA),
                  stringsAsFactors = FALSE)
  out <- hw_test(d, pop = c(1, 1, 1, 2, 2, 2, 2, 3))
  expect_identical(out$method, c("none", "exact", "none"))
  expect_identical(out$tables, c(1, 2, 0))
  p_columns <- c("p_LLR", "p_Prob", "p_U", "p_X2")
  expect_identical(unlist(out[1, p_columns], use.names = FALSE), rep(1, 4))
  expect_true(all(is.na(unlist(out[3, p_columns]))))
  expect_true(all(is.na(unlist(out[c(1, 3), c("Fis_WC", "Fis_RH")]))))
  expect_match(out$note[1], 'allele "b" has a single copy: one possible table, no information')
  expect_match(out$note[3], "no genotypes")
  expect_false(anyNA(out[2, c("p_LLR", "Fis_WC", "Fis_RH")]))
})

test_that("Monte Carlo rows carry the standard errors of their P values", {
  d <- population_frame()
  set.seed(5)
  out <- hw_test(d, pop = "pop", method = "montecarlo", trials = 2000)
  for (s in c("LLR", "Prob", "U", "X2")) {
    p <- out[[paste0("p_", s)]]
    expect_equal(out[[paste0("se_", s)]], sqrt(p * (1 - p) / out$tables))
  }
})

test_that("genind and loci objects bring their populations", {
  skip_if_not_installed("adegenet")
  d <- population_frame()
  x <- adegenet::df2genind(d[-1], sep = "/", pop = d$pop, NA.char = NA)
  from_df <- hw_test(d, pop = "pop", method = "exact")
  from_genind <- hw_test(x, method = "exact")
  # genind keeps its own order of populations and alleles named as given.
  expect_identical(sort(levels(from_genind$population)), sort(levels(from_df$population)))
  key <- function(r) paste(r$population, r$locus)
  m <- match(key(from_df), key(from_genind))
  expect_identical(from_genind$p_LLR[m], from_df$p_LLR)
  expect_identical(from_genind$Fis_RH[m], from_df$Fis_RH)
  expect_identical(from_genind$individuals[m], from_df$individuals)
  expect_identical(hw_test(x, pop = FALSE, method = "exact")$p_X2,
                   hw_test(d[-1], method = "exact")$p_X2)

  skip_if_not_installed("pegas")
  l <- pegas::as.loci(data.frame(d[-1], population = d$pop), col.pop = "population")
  expect_identical(hw_test(l, method = "exact"),
                   hw_test(d[-1], pop = factor(d$pop), method = "exact"))
})

test_that("two allele columns per locus are paired and named after their stem", {
  d <- population_frame()
  split_alleles <- function(g, i) vapply(strsplit(g, "/"), function(a) a[i], "")
  pairs <- data.frame("L1-1" = split_alleles(d$L1, 1), "L1-2" = split_alleles(d$L1, 2),
                      "L2.a" = split_alleles(d$L2, 1), "L2.b" = split_alleles(d$L2, 2),
                      check.names = FALSE)
  expect_identical(hw_test(pairs, layout = "pairs", method = "exact"),
                   hw_test(d[-1], method = "exact"))
  expect_identical(hw_test(cbind(pop = d$pop, pairs), pop = "pop", layout = "pairs",
                           method = "exact"),
                   hw_test(d, pop = "pop", method = "exact"))
  # Numeric allele codes, as in STR data.
  str <- data.frame("TH01-1" = c(9.3, 6, 7, 9.3, 8, 6), "TH01-2" = c(9.3, 9.3, 7, 8, 8, 7),
                    "FGA-1" = c(20, 21, 22.2, 20, 21, 20), "FGA-2" = c(21, 21, 22.2, 20, 24, 21),
                    check.names = FALSE)
  out <- hw_test(str, layout = "pairs", method = "exact")
  expect_identical(out$locus, c("TH01", "FGA"))
  expect_identical(out$p_U[1], hw_test(c("9.3/9.3", "6/9.3", "7/7", "9.3/8", "8/8", "6/7"),
                                       method = "exact")$p_values[["U"]])
  # Not asked for: the error says what the columns look like.
  expect_error(hw_test(str), 'pair up as two alleles per locus \\("TH01-1" and "TH01-2", ...\\); use layout = "pairs"')
  expect_error(hw_test(str[1:3], layout = "pairs"), "two allele columns per locus; the data frame has 3 columns")
})

test_that("populations that do not fit the data are refused", {
  d <- population_frame()
  expect_error(hw_test(d[-1], pop = c("a", "b")), "`pop` has 2 labels for 36 individuals")
  expect_error(hw_test(d[-1], pop = "region"), '`pop` \\("region"\\) names no column of `x`')
  expect_error(hw_test(d[-1], pop = replace(d$pop, 4, NA)),
               "the population of individual 4 is NA \\(1 in all\\)")
  expect_error(hw_test(matrix(c(3, 1, 0, 2), 2, dimnames = list(c("A", "B"), c("A", "B"))),
                       pop = 1:2), "populations \\(`pop`\\) need the genotypes of many individuals")
})
