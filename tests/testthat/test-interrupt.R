# Ctrl-C stops every long job of the library soon, as an ordinary interrupt
# that tryCatch() can take, and the session goes on with right answers.

# Eight alleles with more than 3e9 tables (minutes to enumerate), a count of
# twelve alleles (minutes to count), and Monte Carlo runs of 2e9 tables.
long_m <- c(30L, 28L, 26L, 24L, 22L, 20L, 18L, 16L)
long_obs <- c(-10, 1e-12, -2, 15)
long_count <- c(60L, 55L, 50L, 45L, 40L, 35L, 30L, 25L, 20L, 15L, 10L, 5L)

# Genotypes of three loci that each take minutes to test exactly, as text.
long_loci <- "local({
  set.seed(1)
  m <- c(30, 28, 26, 24, 22, 20, 18, 16)
  locus <- function() {
    copies <- sample(rep(letters[seq_along(m)], m))
    n <- length(copies) / 2
    paste(copies[seq_len(n)], copies[n + seq_len(n)], sep = '/')
  }
  data.frame(a = locus(), b = locus(), c = locus())
})"

test_that("Ctrl-C stops each long job within half a second and R goes on", {
  skip_on_os("windows")
  # After the interrupt the same kinds of call must still give right
  # answers: the exact test of counts (4, 2) with the observed values of
  # table (2, 0, 1) has P values of 0.2, and counts (5, 4, 3, 2) have 58
  # tables.
  check <- "
    obs <- c(2 * log(2/3) + log(1/3), 0.2, 3, 3)
    list(p = Zygotab:::exact_test(c(4L, 2L), obs)$p,
         threaded = Zygotab:::exact_run(c(5L, 4L, 3L, 2L), c(-1, 1e-3, 0.5, 2),
                                        threads = 3L, pieces = TRUE)$tables,
         count = Zygotab:::count_tables(c(5L, 4L, 3L, 2L))$tables)"
  jobs <- list(
    xtest = sprintf("Zygotab:::exact_test(%s, %s)", deparse(long_m), deparse(long_obs)),
    exactRun = sprintf(paste("Zygotab:::exact_run(%s, %s, threads = 4L, pieces = TRUE,",
                             "hist_stat = 3L, bins = 10L, bounds = c(0, 40))"),
                       deparse(long_m), deparse(long_obs)),
    mtest = sprintf("Zygotab:::montecarlo_test(%s, %s, 2e9)", deparse(long_m),
                    deparse(long_obs)),
    monteCarloRun = sprintf(paste("Zygotab:::montecarlo_run(%s, %s, 2e9, streams = 64L,",
                                  "threads = 4L, hist_stat = 2L, bins = 8L,",
                                  "bounds = c(-40, 40))"),
                            deparse(long_m), deparse(long_obs)),
    xcount = sprintf("Zygotab:::count_tables(%s)", deparse(long_count)),
    hw_count = sprintf("hw_count(%s, progress = FALSE)", deparse(long_count)),
    hw_test_loci = sprintf("hw_test(%s, method = 'exact', max_tables = Inf)", long_loci))
  for (job in names(jobs)) {
    r <- interrupt_in_fresh_r(jobs[[job]], check)
    expect_null(r$crashed, label = job)
    if (!is.null(r$crashed)) next
    expect_false(r$finished, label = job)
    expect_lt(r$seconds, 0.5 + 0.5, label = job)
    expect_match(r$output, "the interrupt handler ran", fixed = TRUE, label = job)
    expect_equal(r$after$p, rep(0.2, 4), tolerance = 1e-12, label = job)
    expect_identical(r$after$threaded, 58, label = job)
    expect_identical(r$after$count, 58, label = job)
  }
})

test_that("Ctrl-C in this session stops every entry and leaves it ready", {
  # In the process of the test run, so that the sanitizers see every
  # allocation that an interrupted run made (and released) and every thread
  # that it started.
  skip_on_os("windows")
  jobs <- list(
    xtest = function() Zygotab:::exact_test(long_m, long_obs, 3L, 10L, c(0, 40)),
    exactRun = function() Zygotab:::exact_run(long_m, long_obs, threads = 3L, pieces = TRUE,
                                              hist_stat = 3L, bins = 10L, bounds = c(0, 40)),
    exactRunOnePiece = function() Zygotab:::exact_run(long_m, long_obs, side = "deficit"),
    mtest = function() Zygotab:::montecarlo_test(long_m, long_obs, 2e9, 2L, 8L, c(-40, 40)),
    monteCarloRun = function() Zygotab:::montecarlo_run(long_m, long_obs, 2e9, streams = 64L,
                                                        threads = 3L, hist_stat = 2L,
                                                        bins = 8L, bounds = c(-40, 40)),
    monteCarloRunOneStream = function() Zygotab:::montecarlo_run(long_m, long_obs, 2e9),
    scoresRun = function() Zygotab:::u_scores(long_m, 2e9),
    xcount = function() Zygotab:::count_tables(long_count),
    countRun = function() Zygotab:::count_run(long_count))
  for (job in names(jobs)) {
    interrupt_this_r(0.5)
    r <- tryCatch({
      jobs[[job]]()
      "finished"
    }, interrupt = function(e) "interrupted")
    expect_identical(r, "interrupted", label = job)
  }
  obs <- c(2 * log(2/3) + log(1/3), 0.2, 3, 3)
  expect_equal(Zygotab:::exact_test(c(4L, 2L), obs)$p, rep(0.2, 4), tolerance = 1e-12)
  expect_identical(Zygotab:::exact_run(c(5L, 4L, 3L, 2L), obs, threads = 3L,
                                       pieces = TRUE)$tables, 58)
  expect_identical(Zygotab:::count_tables(c(5L, 4L, 3L, 2L))$tables, 58)
})
