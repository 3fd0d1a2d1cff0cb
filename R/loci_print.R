# print() of the results of many loci, and the text of P values and their
# standard errors shared with print() of one result.

# The statistic that print(), hw_combine() and plot() of a result of many
# loci show when none is named: the one the result was asked for or
# filtered on (its attribute "statistic"), else U where the U test was made
# one-sided (the only test that `alternative` changes), else Prob.
shown_statistic <- function(x) {
  chosen <- attr(x, "statistic")
  if (!is.null(chosen)) return(chosen)
  side <- attr(x, "alternative")
  if (!is.null(side) && side != "auto") "U" else "Prob"
}

# P values as text. A Monte Carlo P value of 0 means that none of the N drawn
# tables was as extreme as the sample: it is shown as its upper confidence
# bound (mc_upper_bound). `type` and `tables` are recycled along p.
p_value_text <- function(p, type, tables, digits) {
  out <- vapply(p, format.pval, "", digits = digits)
  zero <- !is.na(p) & p == 0 & rep_len(type, length(p)) == "montecarlo"
  out[zero] <- bound_text(mc_upper_bound(p[zero], rep_len(tables, length(p))[zero]),
                          digits)
  out
}

# Standard errors of Monte Carlo P values as text; none is shown beside a
# P value of 0, which is a bound rather than an estimate.
std_error_text <- function(se, p) {
  out <- vapply(se, format, "", digits = 2L)
  out[!is.na(p) & p == 0] <- "-"
  out
}

# The columns that the layout of print() needs.
LOCI_COLUMNS <- c("locus", "method", "tables", "note")

print.hw_loci <- function(x, digits = max(3L, getOption("digits") - 3L),
                          statistic = NULL, ...) {
  if (is.null(statistic)) statistic <- shown_statistic(x)
  statistic <- check_choice(statistic, "statistic", statistic_names())
  # A part of the result (some of its columns) prints as the data frame it is.
  if (!all(c(LOCI_COLUMNS, paste0("p_", statistic_names())) %in% names(x))) {
    print(as.data.frame(x), digits = digits, ...)
    return(invisible(x))
  }
  shown <- as.data.frame(x)
  # Rows that a filter with NA values added hold no sample.
  blank <- is.na(shown$locus) & is.na(shown$method)
  shown <- shown[!blank, , drop = FALSE]
  pops <- "population" %in% names(shown)
  if (nrow(shown) == 0L) cat("no samples\n")
  else if (pops) print_populations(shown, statistic, digits, attr(x, "loci"))
  else print_loci(shown, digits)
  montecarlo <- shown$method %in% "montecarlo"
  missing <- if (is.null(shown$missing)) 0 else sum(shown$missing, na.rm = TRUE)
  cat("\n", nrow(shown), if (pops) " samples" else " loci", ": ",
      sum(shown$method %in% "exact"), " exact, ", sum(montecarlo), " Monte Carlo",
      if (any(montecarlo)) " (std. errors in parentheses)", "; ",
      format(missing, big.mark = ","), " missing ",
      ngettext(missing, "genotype", "genotypes"), " dropped\n", sep = "")
  if (any(blank))
    cat(sum(blank), ngettext(sum(blank), " row", " rows"), " of NA (where a ",
        "filter was NA) not shown\n", sep = "")
  if (any(shown$method %in% "none"))
    cat("\n\"-\": a sample with no genotypes, or with one possible table, ",
        "which carries no information (its P values are 1) and enters no ",
        "combination\n", sep = "")
  if (any(montecarlo & shown[[paste0("p_", statistic)]] %in% 0))
    cat("\"< b\": no table drawn was as extreme; b is the ",
        100 * mc_bound_level(), "% upper confidence bound (Clopper-Pearson)\n",
        sep = "")
  noted <- !is.na(shown$note) & nzchar(shown$note)
  if (any(noted)) {
    where <- if (pops) paste0(shown$population, ", ", shown$locus) else shown$locus
    cat("Notes:\n", paste0("  ", where[noted], ": ", shown$note[noted], "\n"),
        sep = "")
  }
  invisible(x)
}

# One line per locus: its sample (with its observed and expected
# heterozygosity), its four P values (Monte Carlo ones with their standard
# errors) and its Fis estimates.
print_loci <- function(x, digits) {
  shown <- data.frame(locus = x$locus, individuals = x$individuals,
                      check.names = FALSE)
  if (!is.null(x$missing)) shown$missing <- x$missing
  shown$alleles <- x$alleles
  for (h in intersect(c("het_obs", "het_exp"), names(x)))
    shown[[h]] <- format(round(x[[h]], 4L), nsmall = 4L)
  shown$method <- x$method
  shown$tables <- format(x$tables, big.mark = ",", scientific = FALSE)
  for (s in statistic_names())
    shown[[paste("P", s)]] <- p_with_error(x, s, digits)
  for (f in intersect(c("Fis_WC", "Fis_RH"), names(x)))
    shown[[f]] <- format(round(x[[f]], 4L), nsmall = 4L)
  print(shown, right = TRUE, row.names = FALSE)
}

# The P values of one statistic as a table of loci by populations; "-" marks
# a sample that carries no information (or has no genotypes), a blank a
# sample that x does not hold (left out by a filter). The loci keep the
# order they were tested in (`order`, when known): a part holds each
# population's loci in that order, but the first population need not hold
# them all.
print_populations <- function(x, statistic, digits, order = NULL) {
  loci <- unique(x$locus)
  if (!is.null(order)) loci <- c(intersect(order, loci), setdiff(loci, order))
  pops <- if (is.factor(x$population)) levels(droplevels(x$population))
          else unique(x$population)
  cells <- matrix("", length(loci), length(pops),
                  dimnames = list(locus = loci, population = pops))
  cells[cbind(match(x$locus, loci), match(as.character(x$population), pops))] <-
    p_with_error(x, statistic, digits)
  cat("P values of ", statistic, " by locus and population", "\n\n", sep = "")
  print(noquote(cells), right = TRUE)
  if (any(!nzchar(cells)))
    cat("\nblank: a sample that this selection leaves out\n")
}

# P values of `statistic` as text, the standard error in parentheses after a
# Monte Carlo estimate; "-" for a sample that carries no information, as
# genepop prints it.
p_with_error <- function(x, statistic, digits) {
  p <- x[[paste0("p_", statistic)]]
  text <- p_value_text(p, x$method, x$tables, digits)
  se <- x[[paste0("se_", statistic)]]
  if (!is.null(se)) {
    with_se <- x$method %in% "montecarlo" & !is.na(p) & p > 0
    text[with_se] <- paste0(text[with_se], " (",
                            std_error_text(se[with_se], p[with_se]), ")")
  }
  text[x$method %in% "none"] <- "-"
  text
}
