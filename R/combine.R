# hw_combine(): Fisher's combination of the P values of many samples (loci,
# populations) into one verdict per locus, per population and over all.

hw_combine <- function(result, by = c("locus", "population", "all"),
                       statistic = NULL) {
  if (!is.data.frame(result) || !all(c("locus", "method", "tables") %in% names(result)))
    stop("`result` must be the data frame that hw_test() returns for many loci ",
         "(columns locus, method, tables and the P values); got ",
         if (is.data.frame(result)) "a data frame without those columns"
         else paste0("an object of class \"", class(result)[1L], "\""),
         call. = FALSE)
  if (is.null(statistic)) statistic <- shown_statistic(result)
  statistic <- check_choice(statistic, "statistic", statistic_names())
  every_scope <- missing(by)
  by <- check_choice(by, "by", several = TRUE)
  if ("population" %in% by && !"population" %in% names(result)) {
    if (!every_scope)
      stop("`result` has no population column; test with hw_test(x, pop = ...) ",
           "to combine by population", call. = FALSE)
    by <- setdiff(by, "population")
  }
  column <- paste0("p_", statistic)
  if (!column %in% names(result))
    stop("`result` has no column ", column, "; choose a `statistic` among ",
         toString(intersect(statistic_names(), sub("^p_", "", names(result)))),
         call. = FALSE)
  p <- result[[column]]
  # A sum of table probabilities may end above 1 by its rounding, no more.
  wrong <- which((is.nan(p) | !is.na(p)) & !(is.finite(p) & p >= 0 & p <= 1 + 1e-7))
  if (length(wrong))
    stop("row ", wrong[1L], " of `result` has ", column, " = ", format(p[wrong[1L]]),
         "; P values lie from 0 to 1 (NA where none is known)", call. = FALSE)
  p <- pmin(p, 1)
  # Method "none" marks a sample with a single possible table (P values of
  # 1) or no genotypes: it gives no information. A P value is missing
  # otherwise only where a Monte Carlo test could not compare the sample's
  # probability, which underflowed.
  informative <- !result$method %in% "none" & !is.na(p)
  # A Monte Carlo P value of 0 only says that none of N tables drawn was as
  # extreme (an exact one of 0 is an underflow): it enters as its upper
  # confidence bound, and the chi-square of its group is then a lower bound.
  zero <- informative & p == 0
  bounded <- ifelse(result$method %in% "montecarlo",
                    mc_upper_bound(rep(0, length(p)), result$tables),
                    .Machine$double.xmin)
  p <- ifelse(zero, bounded, p)
  n <- nrow(result)
  groups <- list(
    locus = if ("locus" %in% by) factor(result$locus, unique(result$locus)),
    population = if ("population" %in% by)
      (if (is.factor(result$population)) droplevels(result$population)
       else factor(result$population, unique(result$population))),
    all = if ("all" %in% by) factor(rep("all", n), levels = "all"))
  rows <- lapply(by, function(scope) {
    g <- groups[[scope]]
    keep <- informative & !is.na(g)
    samples <- tabulate(g[keep], nlevels(g))
    chi2 <- -2 * vapply(split(log(p[keep]), g[keep]), sum, 0, USE.NAMES = FALSE)
    df <- 2 * samples
    bound <- tabulate(g[zero], nlevels(g)) > 0
    data.frame(scope = rep(scope, nlevels(g)), name = levels(g), samples = samples,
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
                            paste0("Monte Carlo P values of 0 entered as their ",
                                   100 * mc_bound_level(), "% upper bound: chi2 is ",
                                   "a lower bound, p_value an upper bound"), ""))
  attr(out, "statistic") <- statistic
  class(out) <- c("hw_combine", "hw_table", "data.frame")
  out
}

# The columns without which a table of hw_combine() no longer prints as one.
COMBINE_COLUMNS <- c("scope", "name", "samples", "chi2", "df", "p_value",
                     "chi2_bound", "note")

# The verdict of every group, its P value shown as the bound it is where
# Monte Carlo P values of 0 entered, and the summary of all groups.
print.hw_combine <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  if (!all(COMBINE_COLUMNS %in% names(x))) {
    print(as.data.frame(x), digits = digits, ...)
    return(invisible(x))
  }
  cat("Fisher's combination of the P values of ", attr(x, "statistic"),
      " of the samples in each group\n\n", sep = "")
  shown <- as.data.frame(x)
  shown <- shown[!is.na(shown$scope), , drop = FALSE]
  if (nrow(shown)) {
    p <- vapply(shown$p_value, format.pval, "", digits = digits)
    bound <- shown$chi2_bound %in% TRUE
    p[bound] <- bound_text(shown$p_value[bound], digits)
    cells <- data.frame(scope = shown$scope, name = shown$name,
                        samples = shown$samples,
                        chi2 = format(shown$chi2, digits = digits), df = shown$df,
                        p_value = p, stringsAsFactors = FALSE)
    empty <- shown$samples == 0
    if (any(empty)) cells$note <- ifelse(empty, "no sample carries information", "")
    print(cells, right = TRUE, row.names = FALSE)
    if (any(shown$chi2_bound %in% TRUE))
      cat("\n< p: Monte Carlo P values of 0 entered as their ", 100 * mc_bound_level(),
          "% upper bound; chi2 is a lower bound, p_value an upper bound\n", sep = "")
  } else cat("no groups\n")
  cat("\n")
  print(summary(x))
  invisible(x)
}
