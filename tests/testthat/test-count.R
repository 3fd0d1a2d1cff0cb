test_that("worked counts and ceilings come back as they should", {
  cases <- list(
    # counts, ceiling, time limit, tables
    list(c(5, 3), 0, 1000, 2), list(c(3, 5), 0, 1000, 2),
    list(c(4, 4), 0, 1000, 3), list(c(0, 0), 0, 1000, 1),
    list(c(100, 100), 5, 0, 51),
    list(c(2, 2, 2), 0, 1000, 5), list(c(4, 4, 2), 0, 1000, 9),
    list(c(4, 3, 3), 0, 1000, 9), list(c(6, 6, 6), 0, 1000, 34),
    list(c(5, 4, 3, 2), 0, 1000, 58), list(c(3, 3, 3, 3), 0, 1000, 47),
    list(c(10, 8, 6, 4), 0, 1000, 781), list(c(5, 3, 0), 0, 1000, 2),
    list(c(0, 0, 0), 0, 1000, 1), list(c(2, 5, 3), 0, 1000, 7),
    list(c(5, 4, 3, 2), 10, 1000, -18), list(c(5, 4, 3, 2), 57, 1000, 58),
    list(c(3, 3, 3, 3), 20, 1000, -21), list(c(10, 8, 6, 4), 100, 1000, -120),
    list(c(10, 8, 6, 4), 780, 1000, 781), list(c(4, 4, 2), 3, 1000, 9),
    list(c(5, 4, 3, 2), 0.5, 1000, 58), list(c(5, 4, 3, 2), NaN, 1000, 58),
    list(c(100000, 100000), 0, 1000, 50001))
  # A negative number of tables: the count stopped after that many.
  for (cs in cases) {
    r <- Zygotab:::count_tables(cs[[1]], cs[[2]], cs[[3]])
    label <- paste(c(cs[[1]], "ceiling", cs[[2]]), collapse = " ")
    expect_identical(r$tables, abs(cs[[4]]), label = label)
    expect_identical(r$complete, cs[[4]] > 0, label = label)
  }
})

test_that("counts agree with the enumeration and the generating function", {
  set.seed(5)
  for (rep in 1:30) {
    k <- sample(3:5, 1)
    m <- random_sample(k, sample(k:6, 1))$m
    expect_identical(Zygotab:::count_tables(m)$tables, as.double(length(ref_tables(m))),
                     label = paste(m, collapse = ","))
  }
  for (rep in 1:12) {
    k <- sample(3:7, 1)
    m <- random_sample(k, sample(8:20, 1))$m
    n <- Zygotab:::count_tables(m)$tables
    expect_identical(n, gf_count(m), label = paste(m, collapse = ","))
    # Any order of the counts, zeros included, gives the same number.
    expect_identical(Zygotab:::count_tables(sample(c(m, 0)))$tables, n)
    expect_identical(Zygotab:::count_tables(rev(m))$tables, n)
  }
  # Three alleles are counted in closed form; counts up to 60, some zero.
  for (rep in 1:15) {
    m <- sample(0:60, 3, replace = TRUE)
    if (sum(m) %% 2 == 1) m[1] <- m[1] + 1
    expect_identical(Zygotab:::count_tables(m)$tables, gf_count(m), label = paste(m, collapse = ","))
  }
})

test_that("the memo holds what a search entry by entry would hold", {
  for (m in list(c(5, 4, 3, 2), c(3, 3, 3, 3), c(10, 8, 6, 4),
                 c(6, 6, 5, 5, 4, 4, 2))) {
    ref <- ref_memo(m)
    expect_identical(Zygotab:::count_tables(m)$tables, ref$count)
    memo <- Zygotab:::count_memo()
    expect_identical(memo$keys, ref$keys)
    expect_identical(memo$subCounts, ref$subCounts)
    expect_true(memo$released)
  }
  expect_identical(length(ref_memo(c(5, 4, 3, 2))$keys), 7L)
  expect_identical(length(ref_memo(c(6, 6, 5, 5, 4, 4, 2))$keys), 898L)
})

test_that("a full memo and a count after another stay exact", {
  full <- c(8, 7, 7, 6, 6, 5, 3)
  expect_identical(Zygotab:::count_tables(full)$tables, gf_count(full))
  expect_identical(Zygotab:::count_memo()$entries, 2000L)
  first <- c(6, 5, 3, 3, 3, 3, 1)
  second <- c(6, 4, 3, 3, 3, 3, 2)
  alone <- Zygotab:::count_tables(second)$tables
  expect_identical(Zygotab:::count_tables(first)$tables, gf_count(first))
  expect_identical(Zygotab:::count_tables(second)$tables, alone)
  expect_identical(alone, gf_count(second))
})

test_that("exact counts survive above 2^53 in the order of addition", {
  for (m in list(c(5, 4, 3, 2), c(10, 8, 6, 4), c(6, 6, 5, 5, 4, 4, 2))) {
    from <- 2^53 - 40
    ref <- ref_memo(m, start = from)
    run <- Zygotab:::count_memo(m, cumprod(m + 1), start = from)
    expect_identical(run$count, ref$count)
    expect_identical(run$subCounts, ref$subCounts)
  }
})

test_that("hits are confirmed when keys are not one-to-one", {
  m <- c(6, 6, 5, 5, 4, 4, 2)
  tables <- gf_count(m)
  plain <- Zygotab:::count_memo(m, cumprod(m + 1))
  expect_identical(plain$count, tables)
  expect_identical(plain$entries, 898L)
  # The coefficients that xcount forms give the same count and memo.
  expect_identical(Zygotab:::count_memo(m), plain)
  # Coefficients that are not the radices of the counts make many
  # sub-problems share a key. Each shared key that is stored again is a
  # hit that the confirmation turned down, and the count stays exact.
  for (coefs in list(rep(0, 7), rep(1, 7), c(cumprod(m + 1)[1:3], 0, 0, 0, 0))) {
    run <- Zygotab:::count_memo(m, coefs)
    expect_identical(run$count, tables)
    expect_identical(run$subCounts, plain$subCounts)
    expect_lt(length(unique(run$hex)), run$entries)
  }
  expect_true(Zygotab:::count_memo()$released)
})

test_that("the time limit stops long counts soon", {
  many <- rep(13, 140)
  elapsed <- system.time(r <- Zygotab:::count_tables(many, 0, 0))[["elapsed"]]
  expect_false(r$complete)
  expect_lt(elapsed, 0.5)
  elapsed <- system.time(r <- Zygotab:::count_tables(many, 0, 1))[["elapsed"]]
  expect_false(r$complete)
  expect_lt(elapsed, 2)
  # With no time at all, a test made while nothing is counted leaves 0 as it
  # is: three alleles are counted to the end, and 5, 4, 3, 2 stop at the
  # test after the first sub-problem, the three alleles 3, 4, 3 that are
  # left when allele 4 pairs both copies with allele 1.
  expect_identical(Zygotab:::count_tables(c(4, 4, 2), 0, 0)[1:2],
                   list(tables = 9, complete = TRUE))
  expect_identical(Zygotab:::count_tables(c(5, 4, 3, 2), 0, 0)[1:2],
                   list(tables = gf_count(c(3, 4, 3)), complete = FALSE))
  # A ceiling stops the count at a homozygote step, whatever the time.
  r <- Zygotab:::count_tables(many, 1e4, 1000)
  expect_false(r$complete)
  expect_gt(r$tables, 1e4)
})

test_that("input outside the contract is refused before anything is set", {
  lim <- Zygotab:::library_limits()
  Zygotab:::count_tables(c(5, 4, 3, 2))
  bad <- list(list(5, "at least 2 alleles"), list(integer(0), "at least 2"),
              list(c(4, -2, 2), "at least 0"), list(c(4, 3, 2), "odd"),
              list(c(lim$maxWorkCount + 1, 2, 2),
                   paste("must not exceed", lim$maxWorkCount)),
              list(c(4, NA, 2), "at least 0"), list(c(3, -1), "at least 0"),
              list(c(3, 2), "odd"))
  for (b in bad) {
    expect_error(Zygotab:::count_tables(b[[1]]), b[[2]])
  }
  memo <- Zygotab:::count_memo()
  expect_identical(memo$entries, 7L)
  expect_true(memo$released)
  # The largest counts allowed: with two copies of allele 3 left as a
  # homozygote, or paired 0 + 2, 1 + 1 or 2 + 0 with alleles 2 and 1.
  most <- lim$maxWorkCount
  expect_identical(Zygotab:::count_tables(c(most, most, 2))$tables,
                   (most + 1) / 2 + (most - 1) / 2 + (most + 1) / 2 + (most - 1) / 2)
  expect_identical(Zygotab:::count_tables(c(2, most, most))$tables, 2 * most)
})

test_that("the spare memo of a full nodez changes no result", {
  # Coefficients that are not the exact radices of the counts (here a larger
  # one for the allele, which keeps the keys distinct) turn the spare memo
  # off, and the count is then the one the steps make without it.
  without_spare <- function(m, ...) {
    coefs <- cumprod(m + 1)
    coefs[length(m)] <- coefs[length(m)] + 1
    Zygotab:::count_memo(m, coefs, ...)$count
  }
  set.seed(7)
  for (m in list(c(8, 7, 7, 6, 6, 5, 3), c(9, 8, 7, 6, 5, 4, 3, 2))) {
    tables <- Zygotab:::count_tables(m)$tables
    expect_identical(Zygotab:::count_memo()$entries, 2000L)
    expect_identical(without_spare(m), tables)
    reps <- if (length(m) == 7) 30 else 4
    for (ceiling in round(exp(runif(reps, log(2e3), log(tables))))) {
      r <- Zygotab:::count_tables(m, ceiling)
      expect_identical(if (r$complete) r$tables else -r$tables,
                       without_spare(m, ceiling = ceiling),
                       label = paste("ceiling", ceiling))
    }
  }
  m <- c(8, 7, 7, 6, 6, 5, 3)
  from <- 2^53 - 3e7
  expect_identical(Zygotab:::count_memo(m, cumprod(m + 1), start = from)$count,
                   without_spare(m, start = from))
  # The generating function gives the same number (gf_count, in 25 s).
  expect_identical(Zygotab:::count_tables(c(10, 9, 8, 7, 6, 5, 4, 3))$tables, 16873788230)
})
