# print() of one test: the data line as the expression was written, and
# `digits` as the significant digits of the P values.

test_that("the data line has no stray spaces and digits sets the digits of P", {
  r <- hw_test(c("A/A", "A/B", "A/B", "B/B", "A/C", "B/C", "A/A", "A/B", "C/C",
                 "A/B", "A/A", "B/B"))
  out <- capture.output(print(r))
  data_line <- grep("^data:", out, value = TRUE)
  expect_identical(data_line, paste0("data:  c(\"A/A\", \"A/B\", \"A/B\", \"B/B\", \"A/C\", ",
                                     "\"B/C\", \"A/A\", \"A/B\", \"C/C\", \"A/B\", \"A/A\", \"B/B\")"))
  for (digits in c(2, 4, 6)) {
    shown <- capture.output(print(r, digits = digits))
    p <- regmatches(shown, regexpr("p-value = [0-9.e-]+", shown))
    expect_identical(p, paste("p-value =", format.pval(r$p.value, digits = digits)),
                     label = paste("digits", digits))
    table_p <- strsplit(trimws(tail(grep("^LLR ", shown, value = TRUE), 1)), " +")[[1]][3]
    expect_identical(table_p, format.pval(r$p_values[["LLR"]], digits = digits))
  }
  expect_match(capture.output(print(r, digits = 4))[5], "p-value = 0\\.[0-9]{4}$")
})

test_that("print() of hw_snps() results leaves out the NA rows of a filter", {
  r <- hw_snps(data.frame(AA = c(10, 0, 50, 30), AB = c(0, 0, 100, 40), BB = c(10, 0, 0, 30)))
  low <- r[r$p_Prob < 0.01, ]
  expect_identical(nrow(low), 3L)
  out <- capture.output(print(low))
  expect_false(any(grepl("^NA", out)))
  expect_true(any(grepl("1 rows of NA (where a filter was NA) left out", out, fixed = TRUE)))
  expect_match(out[length(out) - 3L], "^2 variants: 2 tested")
})
