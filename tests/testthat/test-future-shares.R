# How many futures a data frame of loci goes out in (cores = "future"), and
# where batchtools keeps their registries.

# A plan that evaluates each future in this process and counts the futures
# created, reporting `workers` workers (NULL: a plan that sets no bound,
# which future counts as Inf).
counting_plan <- function(workers) {
  created <- 0L
  strategy <- function(..., workers) {
    created <<- created + 1L
    future::sequential(...)
  }
  formals(strategy)["workers"] <- list(workers)
  class(strategy) <- c("zygotab_counting", "future", "function")
  list(strategy = strategy, created = function() created)
}

test_that("many loci go out in one future per worker of the plan, and per core when it sets no bound", {
  skip_if_not_installed("future")
  set.seed(2)
  x <- random_loci(40, 30)
  set.seed(1)
  one <- hw_test(x, method = "montecarlo", trials = 200)
  for (workers in list(3, NULL)) {
    counting <- counting_plan(workers)
    local_plan(counting$strategy)
    expect_identical(future::nbrOfWorkers(), if (is.null(workers)) Inf else 3)
    set.seed(1)
    expect_identical(hw_test(x, method = "montecarlo", trials = 200, cores = "future"), one)
    expect_identical(counting$created(),
                     as.integer(min(40, if (is.null(workers)) future::availableCores() else 3)),
                     label = paste("futures with workers =", format(workers)))
  }
})

test_that("batchtools keeps its registries out of the working directory and counts cores for a plan given no workers", {
  for (pkg in c("future", "future.batchtools", "batchtools")) skip_if_not_installed(pkg)
  # batchtools watches its jobs with ps, which hangs with a sanitizer's
  # run-time preloaded into it.
  skip_if(grepl("lib[at]san", Sys.getenv("LD_PRELOAD")),
          "ps hangs under a preloaded sanitizer run-time")
  wd <- scratch_dir()
  old <- setwd(wd)
  on.exit(setwd(old), add = TRUE)
  set.seed(3)
  x <- random_loci(12, 40)
  pop <- rep(c("a", "b"), 20)
  set.seed(1)
  one <- hw_test(x, pop = pop)
  set.seed(1)
  global <- hw_global(x, pop = pop, trials = 200)
  plans <- list(local = list(future.batchtools::batchtools_local),
                forked = list(future.batchtools::batchtools_custom,
                              cluster.functions = batchtools::makeClusterFunctionsMulticore(2)))
  for (p in names(plans)) {
    do.call(local_plan, plans[[p]])
    set.seed(1)
    expect_identical(hw_test(x, pop = pop, cores = "future"), one, label = p)
    set.seed(1)
    expect_identical(hw_global(x, pop = pop, trials = 200, cores = "future"), global,
                     label = p)
    expect_identical(list.files(wd, all.files = TRUE, no.. = TRUE), character(),
                     label = paste("files left in the working directory by", p))
  }
  # The forked plan counts future.batchtools' 100 jobs in the queue; a share
  # goes to each core.
  expect_identical(future::nbrOfWorkers(), 100)
  expect_identical(Zygotab:::plan_shares(1000), as.integer(future::availableCores()))
  # A folder named by the user is where the registries go.
  kept <- file.path(wd, "registries")
  old_options <- options(future.cache.path = kept)
  on.exit(options(old_options), add = TRUE)
  set.seed(1)
  expect_identical(hw_test(x, pop = pop, cores = "future"), one)
  expect_true(dir.exists(kept))
})
