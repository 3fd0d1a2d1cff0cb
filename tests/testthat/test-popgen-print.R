# What the prints of results show: the loci in their order after a filter,
# the population of each row, and no columns that hold nothing.

test_that("a filtered result of many populations prints its loci in the order tested", {
  set.seed(3)
  genotype <- function(n) paste(sample(c("a", "b", "c"), n, TRUE),
                                sample(c("a", "b"), n, TRUE), sep = "/")
  d <- data.frame(site = rep(c("north", "south"), each = 30),
                  L1 = genotype(60), L2 = genotype(60), L3 = genotype(60))
  r <- hw_test(d, pop = "site")
  # North keeps L2 and L3 only, south all three: L1 first shows in south.
  cases <- list(r[!(r$population == "north" & r$locus == "L1"), ],
                subset(r, !(population == "north" & locus == "L1")),
                r[r$locus != "L1" | r$population == "south", ])
  for (part in cases) {
    text <- capture.output(print(part))
    rows <- grep("^ *L[0-9] ", text, value = TRUE)
    expect_identical(sub("^ *(L[0-9]) .*", "\\1", rows), c("L1", "L2", "L3"))
  }
})

test_that("the print of hw_snps shows each row's population, and the males' counts only on X", {
  dir <- scratch_dir()
  set.seed(5)
  g <- matrix(rbinom(40 * 3, 2, 0.4), 40, 3)
  prefix <- write_bed(file.path(dir, "d"), g)
  pops <- rep(c("cases", "controls"), 20)
  r <- hw_snps(prefix, pop = pops, progress = FALSE)
  text <- capture.output(print(r))
  header <- strsplit(trimws(text[1L]), " +")[[1L]]
  expect_true("pop" %in% header)
  expect_false(any(c("A", "B") %in% header))
  # Each variant's two rows, told apart by their population.
  rows <- grep("^[0-9]+ +v[0-9]", text, value = TRUE)
  cells <- strsplit(trimws(rows), " +")
  at <- match("pop", header) + 1L  # the row names come first
  expect_identical(vapply(cells, `[`, "", at), as.character(r$pop))
  # On X the males' allele counts are shown.
  x <- write_bed(file.path(dir, "x"), g, chrom = "X", sex = rep(1:2, 20))
  header_x <- strsplit(trimws(capture.output(print(hw_snps(x, progress = FALSE)))[1L]), " +")[[1L]]
  expect_true(all(c("A", "B") %in% header_x))
})

test_that("one test heads with Prob and gives G2 and X2 with their asymptotic P", {
  g <- c("A/A", "A/B", "A/B", "B/B", "A/C", "B/C", "A/A", "A/B", "C/C", "A/B")
  r <- hw_test(g)
  expect_named(r$statistic, "Prob")
  expect_identical(r$p.value, r$p_values[["Prob"]])
  out <- capture.output(print(r))
  expect_match(out[5L], "^Prob = [0-9.e-]+, p-value = 0\\.709$")
  # G2 = -2 LLR and Pearson's X2 from the genotype table in plain R, on
  # k(k - 1) / 2 = 3 degrees of freedom.
  obs <- c(AA = 2, AB = 4, AC = 1, BB = 1, BC = 1, CC = 1)
  p <- c(A = 9, B = 7, C = 4) / 20
  e <- 10 * c(p[["A"]]^2, 2 * p[["A"]] * p[["B"]], 2 * p[["A"]] * p[["C"]], p[["B"]]^2,
              2 * p[["B"]] * p[["C"]], p[["C"]]^2)
  g2 <- 2 * sum(obs * log(obs / e))
  x2 <- sum((obs - e)^2 / e)
  a <- r$asymptotic
  expect_equal(a["G2", "statistic"], g2)
  expect_equal(a["G2", "statistic"], -2 * r$observed[["LLR"]])
  expect_equal(a["X2", "statistic"], x2)
  expect_identical(a$df, c(3, 3))
  expect_equal(a$p_value, pchisq(c(g2, x2), 3, lower.tail = FALSE))
  expect_true("LLR" %in% names(r$observed))
  expect_true(any(grepl(sprintf("G2 = -2 LLR = %s, P = %s",
                                format(g2, digits = 5),
                                format.pval(a["G2", "p_value"], digits = 4)),
                        out, fixed = TRUE)))
  # Observed and expected heterozygosity and the allele counts.
  expect_equal(r$heterozygosity, c(observed = 6 / 10, expected = 1 - sum(p^2)))
  expect_true("allele counts: A: 9, B: 7, C: 4" %in% out)
  expect_true(sprintf("heterozygosity: observed 0.6, expected %s",
                      format(1 - sum(p^2), digits = 4)) %in% out)

  skip_if_not_installed("pegas")
  loci <- pegas::as.loci(data.frame(L = factor(g)))
  theirs <- pegas::hw.test(loci, B = 0)
  expect_equal(a["X2", c("statistic", "df", "p_value")],
               data.frame(statistic = theirs[1, 1], df = theirs[1, 2], p_value = theirs[1, 3],
                          row.names = "X2"), tolerance = 1e-9)
})

test_that("G2 and its P agree with HardyWeinberg's HWLratio on two alleles", {
  skip_if_not_installed("HardyWeinberg")
  for (counts in list(c(AA = 10, AB = 4, BB = 6), c(AA = 30, AB = 50, BB = 20),
                      c(AA = 990, AB = 9, BB = 1))) {
    g <- rep(c("A/A", "A/B", "B/B"), counts)
    a <- hw_test(g)$asymptotic
    theirs <- HardyWeinberg::HWLratio(counts, verbose = FALSE)
    expect_equal(a["G2", "statistic"], unname(theirs$G2), tolerance = 1e-9)
    expect_equal(a["G2", "p_value"], unname(theirs$pval), tolerance = 1e-9)
    expect_identical(a$df[1L], 1)
    chisq <- suppressWarnings(HardyWeinberg::HWChisq(counts, cc = 0, verbose = FALSE))
    expect_equal(a["X2", "statistic"], chisq$chisq, tolerance = 1e-9)
    expect_equal(a["X2", "p_value"], chisq$pval, tolerance = 1e-9)
  }
})

test_that("each locus carries its heterozygosity and, with two alleles, its genotype counts", {
  d <- data.frame(L1 = c("a/a", "a/b", "b/b", "a/b", "a/a", "a/a", NA),
                  L2 = c("x/y", "y/z", "x/x", "z/z", "x/y", "x/z", "y/y"))
  r <- hw_test(d, method = "exact")
  # Plain R: the share of heterozygotes, and 1 - sum(p^2) of the alleles.
  het <- function(g) {
    g <- g[!is.na(g)]
    a <- unlist(strsplit(g, "/"))
    c(mean(sub("/.*", "", g) != sub(".*/", "", g)), 1 - sum((table(a) / length(a))^2))
  }
  for (j in 1:2) expect_equal(c(r$het_obs[j], r$het_exp[j]), het(d[[j]]))
  # The more common allele (a, 7 copies) is A.
  expect_identical(c(r$AA[1], r$AB[1], r$BB[1]), c(3, 2, 1))
  expect_true(all(is.na(c(r$AA[2], r$AB[2], r$BB[2]))))
  out <- capture.output(print(r))
  header <- grep("het_obs", out, value = TRUE)
  expect_length(header, 1L)
  row <- strsplit(trimws(out[which(grepl("het_obs", out)) + 1L]), " +")[[1]]
  at <- match(c("het_obs", "het_exp"), strsplit(trimws(header), " +")[[1]])
  expect_equal(as.numeric(row[at]), round(het(d$L1), 4))
})
