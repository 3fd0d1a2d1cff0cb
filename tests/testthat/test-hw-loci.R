# hw_test() on a data frame of loci: one row per locus, the same results as
# the loci tested one by one, independent of the number of worker processes.

loci_frame <- function() {
  set.seed(71)
  s3 <- random_sample(3, 14)
  s2 <- random_sample(2, 14)
  data.frame(L3 = input_forms(s3$table, c("x", "y", "z"))$text,
             L2 = input_forms(s2$table, c("p", "q"))$text,
             mono = rep(c("A/A", NA), 7),
             empty = NA_character_,
             L4 = input_forms(random_sample(4, 14)$table, c("a", "b", "c", "d"))$text)
}

p_columns <- c("p_LLR", "p_Prob", "p_U", "p_X2")

test_that("each locus gets the result of testing it alone", {
  d <- loci_frame()
  out <- hw_test(d, method = "exact")
  expect_s3_class(out, "data.frame")
  expect_s3_class(out, "hw_loci")
  expect_identical(names(out), c("locus", "individuals", "missing", "alleles",
                                 "AA", "AB", "BB", "het_obs", "het_exp",
                                 "method", "tables", p_columns,
                                 "se_LLR", "se_Prob", "se_U", "se_X2",
                                 "upper_LLR", "upper_Prob", "upper_U", "upper_X2",
                                 "Fis_WC", "Fis_RH", "note"))
  expect_identical(out$locus, names(d))
  for (i in c(1, 2, 5)) {
    r <- hw_test(d[[i]], method = "exact")
    expect_identical(unlist(out[i, p_columns], use.names = FALSE),
                     unname(r$p_values))
    expect_identical(out$tables[i], r$tables)
    expect_identical(out$individuals[i], r$individuals)
    expect_identical(out$alleles[i], length(r$allele_counts))
    expect_identical(out$method[i], "exact")
    expect_identical(out$note[i], "")
  }
  # A monomorphic locus has a single possible table: it carries no
  # information, and gets P values of 1 and the note it has alone; an empty
  # one has no P value.
  expect_identical(unlist(out[3, p_columns], use.names = FALSE), rep(1, 4))
  expect_identical(out$method[3], "none")
  expect_identical(out$tables[3], 1)
  expect_identical(out$individuals[3], 7)
  expect_identical(out$missing, c(0, 0, 7, 14, 0))
  expect_match(out$note[3], 'only one allele \\("A"\\) occurs')
  alone <- hw_test(d[[3]])
  expect_identical(unname(alone$p_values), rep(1, 4))
  expect_identical(out$note[3], alone$note)
  expect_true(all(is.na(unlist(out[4, p_columns]))))
  expect_match(out$note[4], "no genotypes")
})

# A cluster of two worker processes that find the package where this
# process found it: they start without the library settings of this
# process's environment and are given its library paths.
psock_cluster <- function() {
  saved <- Sys.getenv("R_LIBS", unset = NA)
  Sys.unsetenv("R_LIBS")
  on.exit(if (!is.na(saved)) Sys.setenv(R_LIBS = saved))
  cluster <- parallel::makeCluster(2L, type = "PSOCK")
  Zygotab:::share_library_paths(cluster)
  cluster
}

test_that("with one seed the results do not depend on the number of cores", {
  d <- loci_frame()
  # Enough loci that every worker gets a share of several.
  wide <- d[rep(seq_along(d), 4)]
  names(wide) <- paste0(names(wide), rep(1:4, each = ncol(d)))
  cluster <- psock_cluster()
  on.exit(parallel::stopCluster(cluster), add = TRUE)
  for (x in list(d, wide)) {
    set.seed(72)
    one <- hw_test(x, method = "montecarlo", trials = 800, cores = 1)
    after_one <- .Random.seed
    spreads <- list(two = list(cores = 2), cluster = list(cores = cluster),
                    rounds = list(cores = 2, progress = TRUE))
    for (spread in names(spreads)) {
      set.seed(72)
      out <- do.call(hw_test, c(list(x, method = "montecarlo", trials = 800),
                                spreads[[spread]]))
      expect_identical(out, one, label = spread)
      expect_identical(.Random.seed, after_one, label = spread)
    }
  }

  # Each locus ran with its own seed, drawn up front from the stream.
  set.seed(72)
  seeds <- sample.int(.Machine$integer.max, ncol(d))
  for (i in c(1, 5)) {
    set.seed(seeds[i])
    r <- hw_test(d[[i]], method = "montecarlo", trials = 800)
    expect_identical(unlist(one[i, p_columns], use.names = FALSE), unname(r$p_values))
  }
  expect_false(identical(one$p_LLR[c(1, 5)], hw_test(d, method = "montecarlo",
                                                     trials = 800)$p_LLR[c(1, 5)]))
})

test_that("cores resolve once into processes, threads and their kind", {
  most <- Zygotab:::library_limits()$maxThreads
  expect_identical(Zygotab:::resolve_cores(3),
                   list(processes = 3L, threads = 3L, kind = "local", workers = NULL))
  expect_identical(Zygotab:::resolve_cores(most + 5)$threads, as.integer(most))
  cluster <- psock_cluster()
  on.exit(parallel::stopCluster(cluster), add = TRUE)
  expect_identical(Zygotab:::resolve_cores(cluster),
                   list(processes = 2L, threads = 1L, kind = "cluster",
                        workers = cluster))
  # The settings of every front door carry the resolved cores; a test of
  # one sample gets the threads.
  settings <- Zygotab:::snp_settings(cores = 2L)
  expect_identical(settings$resources, Zygotab:::resolve_cores(2L))
  r <- hw_test(c("A/A", "A/B", "B/C", "C/C", "A/C"), cores = 3, method = "exact")
  expect_identical(r$plan$threads, 3L)
})

test_that("bad input at any locus stops the whole run, naming the locus", {
  d <- loci_frame()
  d$L2[3] <- "pq"
  expect_error(hw_test(d), 'locus "L2": genotype 3 \\("pq"\\) does not split')
  many <- data.frame(ok = rep(c("A/A", "A/B"), 150), wide = paste0("a", 1:300, "/a", 1:300))
  expect_error(hw_test(many, method = "montecarlo", cores = 2),
               'locus "wide": the Monte Carlo test takes at most 256 alleles')
  # An error met while a worker runs a locus names the locus too (a time
  # limit of 0 s stops every test but that of a single possible table).
  cluster <- psock_cluster()
  on.exit(parallel::stopCluster(cluster), add = TRUE)
  for (cores in list(2, cluster))
    expect_error(hw_test(loci_frame()[c(3, 5)], method = "exact", time_limit = 0,
                         cores = cores),
                 'locus "L4": the exact test reached the time limit')
  expect_error(hw_test(d, cores = list(1, 2)), "`cores` must be a whole number of at least 1 or a cluster")
})
