# Table count: how fast xcount counts, how long it takes to answer with a
# ceiling of 1e8, how soon the time limit stops it, and how the time grows
# with the number of alleles and their counts. Run: Rscript bench/count.R
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                    value = TRUE)[1])), "common.R"))
install_package()

# Entries of the memo that the last count left.
memo_entries <- function() Zygotab:::count_memo()$entries

# The count, negative when a limit stopped it.
count <- function(m, ceiling = 0, time_limit = 30L) {
  r <- Zygotab:::count_tables(m, ceiling, time_limit)
  if (r$complete) r$tables else -r$tables
}

# Seconds of one count and its result; quick counts are repeated until
# they fill a tenth of a second, and the best of three such runs is taken.
timed_count <- function(m, ceiling = 0, time_limit = 30L) {
  result <- NA
  reps <- 1
  repeat {
    run <- function() for (r in seq_len(reps)) result <<- count(m, ceiling, time_limit)
    t <- best_time(run, 1)
    if (t >= 0.1) break
    reps <- reps * 10
  }
  if (t < 1) t <- min(t, best_time(run, 2))
  list(tables = result, seconds = t / reps)
}

samples <- list(
  c(20, 15, 10, 10, 5), c(60, 50, 40, 30, 20), c(30, 25, 20, 15, 10, 10),
  c(12, 10, 8, 6, 5, 4, 3, 2, 2), c(16, 12, 10, 8, 6, 5, 4, 3, 2),
  c(40, 30, 20, 15, 10, 8, 5), c(12, 10, 8, 8, 6, 6, 4, 4, 2, 2),
  c(20, 18, 15, 12, 10, 8, 6, 3), c(20, 15, 12, 10, 8, 6, 5, 4, 2),
  c(60, 40, 30, 20, 15, 10, 5), c(10, 8, 8, 6, 6, 4, 4, 3, 3, 2, 2, 2),
  c(14, 12, 10, 8, 8, 6, 6, 4, 4, 2), c(40, 30, 25, 20, 15, 12, 10, 8),
  c(30, 25, 20, 18, 15, 12, 10, 8, 6, 4), c(20, 15, 15, 12, 10, 10, 8, 6, 6, 4, 4, 2))

cat("Counts with no ceiling and a time limit of 30 s (negative: stopped),",
    "and the time to answer with a ceiling of 1e8\n")
cat(sprintf("%-40s %2s %12s %9s %10s %5s %9s\n", "counts", "k", "tables", "seconds",
            "tables/s", "full", "1e8: s"))
for (m in samples) {
  full <- timed_count(m)
  filled <- memo_entries() == 2000L
  capped <- timed_count(m, 1e8)
  cat(sprintf("%-40s %2d %12.4g %9.3g %10.3g %5s %9.3g\n", paste(m, collapse = ","),
              length(m), full$tables, full$seconds, abs(full$tables) / full$seconds,
              if (filled) "yes" else "no", capped$seconds))
}

cat("\n140 alleles of 13 copies each under a time limit\n")
for (limit in 0:2) {
  r <- timed_count(rep(13, 140), 0, limit)
  cat(sprintf("limit %d s: %12.4g tables in %.3f s\n", limit, r$tables, r$seconds))
}

cat("\nThe whole count of k alleles of c copies each (time limit 10 s;",
    "'>10' marks a count the limit stopped): seconds, then tables\n")
copies <- c(4, 6, 8, 10, 15, 20, 30)
grid_s <- grid_t <- matrix("", 9, length(copies), dimnames = list(4:12, paste0("c=", copies)))
for (k in 4:12) {
  for (c in copies) {
    m <- rep(c, k)
    if (sum(m) %% 2 == 1) m[k] <- m[k] + 1
    r <- timed_count(m, 0, 10L)
    if (r$tables < 0) {
      grid_s[as.character(k), paste0("c=", c)] <- ">10"
      break
    }
    grid_s[as.character(k), paste0("c=", c)] <- sprintf("%.3g", r$seconds)
    grid_t[as.character(k), paste0("c=", c)] <- sprintf("%.3g", r$tables)
  }
}
print(noquote(grid_s), right = TRUE)
print(noquote(grid_t), right = TRUE)
