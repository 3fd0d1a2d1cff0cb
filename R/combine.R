# hw_combine(): Fisher's combination of the P values of many samples (loci,
# populations) into one verdict per locus, per population and over all.

hw_combine <- function(result, by = c("locus", "population", "all"),
                       statistic = "Prob") {
  if (!is.data.frame(result) || !all(c("locus", "method", "tables") %in% names(result)))
    stop("`result` must be the data frame that hw_test() returns for many loci ",
         "(columns locus, method, tables and the P values); got ",
         if (is.data.frame(result)) "a data frame without those columns"
         else paste0("an object of class \"", class(result)[1L], "\""),
         call. = FALSE)
  statistic <- match.arg(statistic, statistic_names())
  every_scope <- missing(by)
  by <- match.arg(by, several.ok = TRUE)
  if ("population" %in% by && !"population" %in% names(result)) {
    if (!every_scope)
      stop("`result` has no population column; test with hw_test(x, pop = ...) ",
           "to combine by population", call. = FALSE)
    by <- setdiff(by, "population")
  }
  p <- result[[paste0("p_", statistic)]]
  # Method "none" marks a sample with a single possible table (P values of
  # 1) or no genotypes: it gives no information. A P value is missing
  # otherwise only where a Monte Carlo test could not compare the sample's
  # probability, which underflowed.
  informative <- result$method != "none" & !is.na(p)
  # A Monte Carlo P value of 0 only says that P lies below 1/N for N tables
  # drawn (an exact one of 0 is an underflow): it enters as that bound, and
  # the chi-square of its group is then a lower bound.
  zero <- informative & p == 0
  bounded <- ifelse(result$method == "montecarlo", 1 / result$tables,
                    .Machine$double.xmin)
  p <- ifelse(zero, bounded, p)
  groups <- list(
    locus = if ("locus" %in% by) factor(result$locus, unique(result$locus)),
    population = if ("population" %in% by)
      (if (is.factor(result$population)) droplevels(result$population)
       else factor(result$population, unique(result$population))),
    all = if ("all" %in% by) factor(rep("all", nrow(result))))
  rows <- lapply(by, function(scope) {
    g <- groups[[scope]]
    keep <- informative & !is.na(g)
    samples <- tabulate(g[keep], nlevels(g))
    chi2 <- -2 * vapply(split(log(p[keep]), g[keep]), sum, 0)
    df <- 2 * samples
    bound <- tabulate(g[zero], nlevels(g)) > 0
    data.frame(scope = scope, name = levels(g), samples = samples,
               chi2 = ifelse(samples > 0, chi2, NA_real_),
               df = df,
               p_value = ifelse(samples > 0,
                                stats::pchisq(chi2, df, lower.tail = FALSE),
                                NA_real_),
               chi2_bound = bound,
               stringsAsFactors = FALSE)
  })
  out <- do.call(rbind, rows)
  rownames(out) <- NULL
  out$note <- ifelse(out$samples == 0, "no sample carries information",
                     ifelse(out$chi2_bound,
                            paste("P values of 0 entered as their bound",
                                  "(1/N for N tables drawn): chi2 is a lower",
                                  "bound, p_value an upper bound"), ""))
  attr(out, "statistic") <- statistic
  out
}
