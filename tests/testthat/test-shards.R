# Shares of loci as futures (cores = "future") under plans that run on this
# machine: the rows of one process, in order, and errors that name the
# share that failed.

test_that("loci and global tests as futures give the rows of one process", {
  skip_if_not_installed("future")
  set.seed(3)
  x <- random_loci(7, 60)
  pop <- rep(c("a", "b"), 30)
  set.seed(1)
  one <- hw_test(x, pop = pop, method = "montecarlo", trials = 2000)
  set.seed(1)
  global <- hw_global(x, pop = pop, trials = 500)
  plans <- list(sequential = list(future::sequential),
                multisession = list(future::multisession, workers = 3))
  for (p in names(plans)) {
    do.call(local_plan, plans[[p]])
    set.seed(1)
    expect_identical(hw_test(x, pop = pop, method = "montecarlo", trials = 2000,
                             cores = "future"), one, label = p)
    set.seed(1)
    expect_identical(hw_global(x, pop = pop, trials = 500, cores = "future"),
                     global, label = p)
  }
  # The exact test of every locus, too.
  set.seed(1)
  expect_identical(hw_test(x, cores = "future"), hw_test(x))
})

test_that("a failed share stops the call naming the share, its range and the error", {
  skip_if_not_installed("future")
  local_plan(future::multisession, workers = 2)
  shares <- Zygotab:::split_range(10, 3)
  expect_identical(lengths(shares), c(3L, 4L, 3L))
  ranges <- Zygotab:::range_labels(shares, "loci")
  expect_identical(ranges, c("loci 1-3", "loci 4-7", "loci 8-10"))
  expect_identical(Zygotab:::future_shards(shares, rev, ranges = ranges),
                   lapply(shares, rev))
  fail_second <- function(i) if (4L %in% i) stop("no memory left") else i
  expect_error(Zygotab:::future_shards(shares, fail_second, ranges = ranges),
               "shard 2 of 3 \\(loci 4-7\\) failed: no memory left")
})

test_that("cores takes \"future\" and refuses other words", {
  x <- data.frame(a = c("1/1", "1/2", "2/2"), b = c("1/2", "1/2", "2/2"))
  expect_error(hw_test(x, cores = "futures"), "\\(or \"future\": shares")
  expect_error(hw_global(x, cores = 2), "`cores` must be 1 .* or \"future\"")
})
