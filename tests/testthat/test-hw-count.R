# hw_count(): the number of tables, from allele counts or from a sample.

test_that("the count agrees with the enumeration for counts and for samples", {
  set.seed(91)
  for (k in 2:4) {
    s <- random_sample(k, c(20, 12, 9)[k - 1])
    n_tables <- length(ref_tables(s$m))
    expect_identical(hw_count(s$m), as.double(n_tables))
    expect_identical(hw_count(rev(c(s$m, 0))), as.double(n_tables))
    expect_identical(hw_count(input_forms(s$table, letters[1:k])$text),
                     as.double(n_tables))
    expect_identical(hw_count(input_forms(s$table, letters[1:k])$lower),
                     as.double(n_tables))
  }
  expect_identical(hw_count(table(c("b", "a", "b", "c", "a", "b"))),
                   hw_count(c(3, 2, 1)))
  expect_identical(hw_count(c(7, 0, 0, 1)), 1)
  expect_identical(hw_count(numeric(0)), 1)
})

test_that("a ceiling stops the count and marks it incomplete", {
  full <- length(ref_tables(c(5, 4, 3, 2)))
  expect_identical(hw_count(c(5, 4, 3, 2)), as.double(full))
  part <- hw_count(c(5, 4, 3, 2), max = 10)
  expect_false(attr(part, "complete"))
  expect_gte(as.vector(part), 10)
  expect_lt(as.vector(part), full)
  expect_identical(hw_count(c(5, 4, 3, 2), max = full), as.double(full))
  expect_null(attributes(hw_count(c(40, 30), max = 2)))
})

test_that("bad counts are refused", {
  expect_error(hw_count(c(4, -2)), "allele count 2 is -2; counts must be whole")
  expect_error(hw_count(c(4, 2.5, 1.5)), "allele count 2 is 2.5")
  expect_error(hw_count(c(4, NA)), "allele count 2 is NA")
  expect_error(hw_count(c(4, 3)), "add up to 7, an odd number")
  expect_error(hw_count(c(70000, 2, 2)),
               "allele 1 has 70000 copies; with three or more alleles the count holds at most 65535")
  expect_error(hw_count(c(2, 2), max = 0), "`max` must")
  expect_error(hw_count(data.frame(L1 = "A/B", L2 = "A/A")), "sapply")
})
