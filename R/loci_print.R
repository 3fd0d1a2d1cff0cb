# print() of the results of many loci, and the text of P values and their
# standard errors shared with print() of one result.

# P values as text. A Monte Carlo P value of 0 means that none of the N drawn
# tables was as extreme as the sample: all that is known is that the P value
# is below 1/N. `type` and `tables` are recycled along p.
p_value_text <- function(p, type, tables, digits) {
  out <- vapply(p, format.pval, "", digits = digits)
  zero <- !is.na(p) & p == 0 & rep_len(type, length(p)) == "montecarlo"
  out[zero] <- paste0("< 1/", format(rep_len(tables, length(p))[zero],
                                     big.mark = ",", scientific = FALSE,
                                     trim = TRUE))
  out
}

# Standard errors of Monte Carlo P values as text; none is shown beside a
# P value of 0, which is a bound rather than an estimate.
std_error_text <- function(se, p) {
  out <- vapply(se, format, "", digits = 2L)
  out[!is.na(p) & p == 0] <- "-"
  out
}

print.hw_loci <- function(x, digits = getOption("digits"),
                          statistic = attr(x, "statistic"), ...) {
  if (is.null(statistic)) statistic <- "LLR"
  statistic <- match.arg(statistic, statistic_names())
  x <- as.data.frame(x)
  # A part of the result (some of its columns) prints as the data frame it is.
  if (!all(c("locus", "method", "tables", "note",
             paste0("p_", statistic_names())) %in% names(x))) {
    print(x, digits = digits, ...)
    return(invisible(x))
  }
  digits <- max(3L, digits - 3L)
  n <- nrow(x)
  montecarlo <- x$method == "montecarlo"
  if ("population" %in% names(x)) print_populations(x, statistic, digits)
  else print_loci(x, digits)
  missing <- if (is.null(x$missing)) 0 else sum(x$missing)
  cat("\n", n, if ("population" %in% names(x)) " samples" else " loci", ": ",
      sum(x$method == "exact"), " exact, ", sum(montecarlo), " Monte Carlo",
      if (any(montecarlo)) " (std. errors in parentheses)", "; ",
      format(missing, big.mark = ","), " missing ",
      ngettext(missing, "genotype", "genotypes"), " dropped\n", sep = "")
  if (any(x$method == "none"))
    cat("\n\"-\": a sample with no genotypes, or with one possible table, ",
        "which carries no information (its P values are 1) and enters no ",
        "combination\n", sep = "")
  noted <- nzchar(x$note)
  if (any(noted)) {
    where <- if ("population" %in% names(x))
      paste0(x$population, ", ", x$locus) else x$locus
    cat("Notes:\n", paste0("  ", where[noted], ": ", x$note[noted], "\n"),
        sep = "")
  }
  invisible(x)
}

# One line per locus: its sample, its four P values (Monte Carlo ones with
# their standard errors) and its Fis estimates.
print_loci <- function(x, digits) {
  shown <- data.frame(locus = x$locus, individuals = x$individuals,
                      check.names = FALSE)
  if (!is.null(x$missing)) shown$missing <- x$missing
  shown$alleles <- x$alleles
  shown$method <- x$method
  shown$tables <- format(x$tables, big.mark = ",", scientific = FALSE)
  for (s in statistic_names())
    shown[[paste("P", s)]] <- p_with_error(x, s, digits)
  for (f in intersect(c("Fis_WC", "Fis_RH"), names(x)))
    shown[[f]] <- format(round(x[[f]], 4L), nsmall = 4L)
  print(shown, right = TRUE, row.names = FALSE)
}

# The P values of one statistic as a table of loci by populations; "-" marks
# a sample that carries no information (or has no genotypes), and a sample
# missing from x.
print_populations <- function(x, statistic, digits) {
  loci <- unique(x$locus)
  pops <- if (is.factor(x$population)) levels(droplevels(x$population))
          else unique(x$population)
  cells <- matrix("-", length(loci), length(pops),
                  dimnames = list(locus = loci, population = pops))
  text <- p_with_error(x, statistic, digits)
  known <- x$method != "none"
  cells[cbind(match(x$locus, loci), match(as.character(x$population), pops))[known, ,
                                                                           drop = FALSE]] <-
    text[known]
  cat("P values of ", statistic, " by locus and population", "\n\n", sep = "")
  print(noquote(cells), right = TRUE)
}

# P values of `statistic` as text, the standard error in parentheses after a
# Monte Carlo estimate; "-" for a sample that carries no information, as
# genepop prints it.
p_with_error <- function(x, statistic, digits) {
  p <- x[[paste0("p_", statistic)]]
  text <- p_value_text(p, x$method, x$tables, digits)
  se <- x[[paste0("se_", statistic)]]
  if (!is.null(se)) {
    with_se <- x$method == "montecarlo" & !is.na(p) & p > 0
    text[with_se] <- paste0(text[with_se], " (",
                            std_error_text(se[with_se], p[with_se]), ")")
  }
  text[x$method == "none"] <- "-"
  text
}
