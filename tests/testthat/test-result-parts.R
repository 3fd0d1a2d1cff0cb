# Parts of results of many loci: subsets, heads, row binds and plain data
# frames print as what they are, and the statistic shown (by print(), by
# hw_combine() and by the Q-Q plot) is the one asked for or filtered on, U
# with a one-sided test, Prob otherwise.

# Two populations by three loci; locus C has no genotypes in p2, locus B
# a single table in p1.
parts_data <- function() {
  data.frame(pop = rep(c("p1", "p2"), each = 12),
             A = c(rep(c("a/a", "a/b", "b/b", "a/c"), 3), rep(c("a/a", "b/b", "a/b"), 4)),
             B = c(rep("x/x", 11), "x/y", rep(c("x/x", "x/y", "y/y", "x/y"), 3)),
             C = c(rep(c("m/n", "m/m", "n/n", "n/m", "m/m", "n/n"), 2), rep(NA, 12)),
             stringsAsFactors = FALSE)
}

test_that("a filter with NA rows prints, leaving out the NA rows and the unselected cells", {
  r <- hw_test(parts_data(), pop = "pop", method = "exact")
  expect_true(is.na(r$p_Prob[r$population == "p2" & r$locus == "C"]))
  low <- r[r$p_Prob < 0.9, ]
  expect_true(anyNA(low$locus))
  expect_s3_class(low, "hw_loci")
  out <- capture.output(print(low))
  expect_identical(out[1], "P values of Prob by locus and population")
  expect_true(any(grepl("1 row of NA (where a filter was NA) not shown", out, fixed = TRUE)))
  kept <- r[which(r$p_Prob < 0.9), ]
  shown <- capture.output(print(kept))
  # The samples left out are blank; "-" stays for samples without information.
  table_rows <- shown[3:(2 + 1 + length(unique(kept$locus)))]
  expect_false(any(grepl(" - ", table_rows, fixed = TRUE)))
  expect_true(any(grepl("blank: a sample that this selection leaves out", shown, fixed = TRUE)))
  for (i in seq_len(nrow(kept))) {
    line <- grep(paste0("^ *", kept$locus[i], " "), shown, value = TRUE)
    expect_match(line, format.pval(kept$p_Prob[i], digits = 4), fixed = TRUE)
  }
})

test_that("the statistic shown follows the filter, the choice, or the side of the test", {
  d <- parts_data()
  r <- hw_test(d, pop = "pop", method = "exact")
  first <- function(x) capture.output(print(x))[1]
  expect_identical(first(r), "P values of Prob by locus and population")
  expect_identical(first(r[r$p_U <= 1, ]), "P values of U by locus and population")
  expect_identical(first(r[which(r[["p_X2"]] <= 1), ]), "P values of X2 by locus and population")
  expect_identical(first(subset(r, p_LLR <= 1)), "P values of LLR by locus and population")
  expect_identical(first(r[r$p_U < 2 & r$p_X2 < 2, ]), "P values of Prob by locus and population")
  asked <- hw_test(d, pop = "pop", method = "exact", statistic = "X2")
  expect_identical(first(asked), "P values of X2 by locus and population")
  expect_identical(attr(hw_combine(asked), "statistic"), "X2")

  deficit <- hw_test(d, pop = "pop", method = "exact", alternative = "deficit")
  expect_identical(first(deficit), "P values of U by locus and population")
  combined <- hw_combine(deficit)
  expect_identical(attr(combined, "statistic"), "U")
  informative <- deficit$method != "none" & !is.na(deficit$p_U)
  all_row <- combined[combined$scope == "all", ]
  expect_equal(all_row$chi2, -2 * sum(log(deficit$p_U[informative])), tolerance = 1e-12)
  pdf(NULL)
  on.exit(dev.off())
  expect_equal(sort(10^-plot(deficit, which = "qq")$qq$observed),
               sort(deficit$p_U[informative]), tolerance = 1e-12)
  expect_identical(attr(hw_combine(r), "statistic"), "Prob")
  expect_equal(sort(10^-plot(r, which = "qq")$qq$observed),
               sort(r$p_Prob[r$method != "none" & !is.na(r$p_Prob)]), tolerance = 1e-12)

  one <- hw_test(d$A, alternative = "deficit")
  expect_identical(names(one$statistic), "U")
  expect_identical(one$p.value, one$p_values[["U"]])
})

test_that("head, rbind, columns and as.data.frame give results or plain data frames", {
  d <- parts_data()
  r <- hw_test(d, pop = "pop", method = "exact", statistic = "U")
  h <- head(r, 2)
  expect_s3_class(h, "hw_loci")
  expect_identical(attr(h, "statistic"), "U")
  expect_identical(nrow(h), 2L)
  expect_match(capture.output(print(h))[1], "P values of U")
  expect_identical(nrow(tail(r, 1)), 1L)

  both <- rbind(r[r$population == "p1", ], r[r$population == "p2", ])
  expect_s3_class(both, "hw_loci")
  expect_identical(unname(as.matrix(both[c("p_U", "p_Prob")])),
                   unname(as.matrix(r[c("p_U", "p_Prob")])))
  expect_identical(capture.output(print(both)), capture.output(print(r)))
  pooled <- hw_test(d[-1], method = "exact")
  expect_warning(mixed <- rbind(r, hw_test(d, pop = "pop", method = "exact",
                                           alternative = "excess")),
                 "plain data frame")
  expect_identical(class(mixed), "data.frame")

  plain <- as.data.frame(r)
  expect_identical(class(plain), "data.frame")
  expect_null(attr(plain, "statistic"))
  cols <- r[, c("locus", "p_U")]
  expect_identical(class(cols), "data.frame")
  expect_identical(capture.output(print(cols)), capture.output(print(as.data.frame(cols))))
  expect_identical(r[["p_U"]], r$p_U)
  expect_identical(r[2, "p_U"], r$p_U[2])
  squeeze <- function(x) gsub(" +", " ", trimws(capture.output(print(x))))
  expect_identical(squeeze(pooled[2:3, ])[1:3], squeeze(pooled)[c(1, 3, 4)])
})

test_that("adegenet's nancycats filtered on P(Prob) prints", {
  skip_if_not_installed("adegenet")
  data(nancycats, package = "adegenet", envir = environment())
  set.seed(1)
  r <- hw_test(nancycats, max_tables = 1e5, trials = 2000)
  low <- r[r$p_Prob < 0.001, ]
  out <- capture.output(print(low))
  expect_identical(out[1], "P values of Prob by locus and population")
  expect_true(any(grepl("of NA (where a filter was NA) not shown", out, fixed = TRUE)))
})
