# The rule of the run plan written out in R, as the package chose before the
# library made its plans: the cost model and thresholds as numbers, the
# count of tables through the package's count, and the texts built with
# sprintf() and format(). The library's plan must choose the same, in the
# same words.
ref_readable_seconds <- function(s) {
  if (s < 1) return(sprintf("%.2g s", s))
  if (s < 120) return(sprintf("%.0f s", s))
  if (s < 7200) return(sprintf("%.0f min", s / 60))
  if (s < 2 * 86400) return(sprintf("%.1f hours", s / 3600))
  sprintf("%.0f days", s / 86400)
}

# The tables of allele counts m under `ceiling`, counted to at most 3e8
# steps: Inf when the count stopped, NA with no ceiling.
ref_exact_tables <- function(m, ceiling) {
  if (is.infinite(ceiling)) return(NA_real_)
  count <- tryCatch(Zygotab:::count_run(m, ceiling, work = 3e8),
                    error = function(e) list(complete = FALSE))
  if (count$complete && count$tables <= ceiling) count$tables else Inf
}

ref_choose <- function(m, trials, max_tables, budget, obstacles) {
  mc_seconds <- trials * (1.5e-8 + sum(m) / 2 * 8.5e-10)
  mc_words <- sprintf("the Monte Carlo test of %.3g tables takes about %s", trials,
                      ref_readable_seconds(mc_seconds))
  if (!is.null(obstacles$exact))
    return(list(method = "montecarlo", tables = NA_real_,
                why = paste0(obstacles$exact, "; ", mc_words)))
  if (length(m) == 2L) {
    tables <- floor(min(m) / 2) + 1
    return(list(method = "exact", tables = tables,
                why = sprintf("two alleles, %.3g tables", tables)))
  }
  ceiling <- if (!is.null(obstacles$montecarlo)) max_tables else
    min(max_tables, max(max(budget, mc_seconds) / 1.1e-8, 1e6))
  tables <- ref_exact_tables(m, ceiling)
  if (is.na(tables))
    return(list(method = "exact", tables = NA_real_,
                why = "no ceiling on the tables (max_tables = Inf)"))
  if (is.finite(tables)) {
    seconds <- tables * 1.1e-8
    if (seconds <= budget || seconds <= mc_seconds || !is.null(obstacles$montecarlo))
      return(list(method = "exact", tables = tables,
                  why = sprintf("the exact test visits %.3g tables, about %s", tables,
                                ref_readable_seconds(seconds))))
    why <- sprintf("the exact test would visit %.3g tables, about %s", tables,
                   ref_readable_seconds(seconds))
  } else {
    why <- sprintf("the exact test would visit more than %.3g tables", ceiling)
  }
  list(method = "montecarlo", tables = NA_real_,
       why = sprintf("%s, more than the budget of %s s and %s", why, format(budget),
                     mc_words))
}

# The plan of allele counts m (largest first) for `method`: method, why,
# tables, pieces and streams.
ref_plan <- function(m, method, trials, max_tables, budget, obstacles) {
  k <- length(m)
  two_tables <- if (k == 2L) floor(min(m) / 2) + 1 else NA_real_
  plan <- list(method = method, why = sprintf("method = \"%s\"", method),
               tables = if (k == 2L) two_tables else NA_real_, pieces = FALSE,
               streams = 1L)
  if (method == "auto")
    plan[c("method", "why", "tables")] <- ref_choose(m, trials, max_tables, budget,
                                                     obstacles)[c("method", "why", "tables")]
  if (plan$method == "exact" && k == 2L && two_tables > max_tables) {
    plan$method <- "walk"
    plan$why <- paste0(plan$why, sprintf(paste0("; two alleles with %.3g tables, more ",
                                                "than `max_tables`, go from the most ",
                                                "probable table outwards"), two_tables))
  }
  if (plan$method == "exact" && k > 2L) {
    if (is.na(plan$tables)) {
      count <- tryCatch(Zygotab:::count_run(m, 1e6, work = 3e8),
                        error = function(e) list(complete = FALSE))
      plan$tables <- if (count$complete && count$tables < 1e6) count$tables else NA_real_
    }
    plan$pieces <- is.na(plan$tables) || plan$tables >= 1e6
  }
  if (plan$method == "montecarlo" && ceiling(trials / 8) * 8 * (sum(m) / 2) >= 1e8)
    plan$streams <- 64L
  plan
}
