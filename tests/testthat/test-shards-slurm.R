# Shares of work as jobs of a real SLURM cluster (tools/slurm.sh starts a
# one-node one): the rows of one process, and a cancelled job named in the
# error.

test_that("futures under a SLURM plan run as jobs and give the rows of one process", {
  local_slurm_plan(workers = 3L)
  jobs <- future::value(lapply(1:2, function(i) future::future(Sys.getenv("SLURM_JOB_ID"))))
  expect_true(all(grepl("^[0-9]+$", unlist(jobs))))
  expect_false(identical(jobs[[1L]], jobs[[2L]]))
  set.seed(4)
  x <- random_loci(6, 50)
  set.seed(2)
  one <- hw_test(x, method = "montecarlo", trials = 1000)
  set.seed(2)
  expect_identical(hw_test(x, method = "montecarlo", trials = 1000, cores = "future"), one)
})

test_that("a SLURM job cancelled mid-run stops the call naming its shard", {
  local_slurm_plan(workers = 3L)
  set.seed(5)
  # Loci whose Monte Carlo tests take long enough for the job to be seen
  # running and cancelled.
  x <- random_loci(3, 2000, alleles = 6L)
  on.exit(cancel_shards(3L), add = TRUE)
  cancel_running_shard(2L, 3L)
  expect_error(hw_test(x, method = "montecarlo", trials = 1e7, cores = "future"),
               "shard 2 of 3 \\(samples 2-2, locus \"L2\" to locus \"L2\"\\) failed: .*CANCELLED")
})
