# hw_filter(): the variants of a hw_snps() result that pass a threshold on
# the P value of the exact test, as a --hwe filter of genotype quality
# control applies it, and the lists of variant IDs to pass to --exclude or
# --extract.

hw_filter <- function(x, threshold, midp = FALSE, keep_fewhet = FALSE,
                      untested = c("keep", "drop"), exclude = NULL,
                      extract = NULL, bound = FALSE) {
  if (!inherits(x, "hw_snps") || !all(c("variant", "p_Prob", "p_midp", "het_obs",
                                        "het_exp") %in% names(x)))
    stop("`x` must be a result of hw_snps() with its columns variant, p_Prob, ",
         "p_midp, het_obs and het_exp; got ",
         if (is.data.frame(x)) "a data frame without them"
         else paste0("an object of class \"", class(x)[1L], "\""), call. = FALSE)
  if (!(is_number(threshold) && threshold >= 0 && threshold <= 1))
    stop("`threshold` must be one number from 0 to 1, such as 1e-6, got ",
         seen_as(threshold), call. = FALSE)
  check_flag(midp, "midp")
  check_flag(keep_fewhet, "keep_fewhet")
  check_flag(bound, "bound")
  untested <- check_choice(untested, "untested")
  for (name in c("exclude", "extract")) {
    path <- get(name)
    if (is.null(path)) next
    check_file_name(path, name)
    check_not_read(path.expand(path), name, session_reads$paths,
                   "hw_snps() or read_hw_snps() read in this session")
  }
  if (!is.null(exclude) && !is.null(extract) && same_file(exclude, extract))
    stop("`exclude` and `extract` are one file (", exclude, ", ", extract, "): the ",
         "variants that fail and those that pass need a file each", call. = FALSE)
  blank <- is.na(x$variant) & is.na(x$n)
  # The test of many alleles has no mid-P: its P value of Prob stands.
  p <- if (midp) ifelse(is.na(x$p_midp), x$p_Prob, x$p_midp) else x$p_Prob
  # A Monte Carlo P value (sites of many alleles) is an estimate; its upper
  # bound says whether the true P lies below the threshold.
  upper <- if (is.null(x$upper_Prob)) rep(NA_real_, length(p)) else x$upper_Prob
  estimate <- !is.na(p) & !is.na(upper)
  unsure <- estimate & p < threshold & upper >= threshold
  if (any(unsure))
    message(sum(unsure), " variant", if (sum(unsure) > 1L) "s" else "", " of many ",
            "alleles ", if (bound) "pass" else "fail",
            if (sum(unsure) == 1L) (if (bound) "es" else "s"),
            " on a Monte Carlo P value below ",
            format(threshold), " whose ", 100 * MC_BOUND_LEVEL, "% upper bound lies ",
            "above it; ", if (bound) "`bound = FALSE` fails them"
            else "`bound = TRUE` fails only those whose bound lies below",
            ", more `trials` in hw_snps() narrows the bound")
  if (bound) p[estimate] <- upper[estimate]
  fails <- !is.na(p) & p < threshold
  # A variant with too few heterozygotes fails only in that direction.
  if (keep_fewhet) fails <- fails & !few_het_passes(x, p, threshold, midp)
  pass <- !blank & !fails & (untested == "keep" | !is.na(p))
  if (!is.null(exclude)) write_variant_list(x$variant[!blank & !pass], exclude)
  if (!is.null(extract)) write_variant_list(x$variant[pass], extract)
  x[pass, , drop = FALSE]
}

# Which variants of `x` with P values `p` (mid-P when `midp`) pass for having
# too few heterozygotes. Off X, any with fewer than expected. On X the
# test's P mixes the females' proportions with the difference between the
# sexes' allele counts, and only the females' part says anything about
# heterozygotes: where the females have too few, the variant passes unless
# its P over the females' own (the part left to the sexes) lies below the
# threshold, the rule of plink2's --hwe keep-fewhet, which users check
# against.
few_het_passes <- function(x, p, threshold, midp) {
  few <- (x$het_obs < x$het_exp) %in% TRUE
  on_x <- if (is.null(x$A)) logical(length(p)) else !is.na(x$A) & few & !is.na(p)
  if (any(on_x)) {
    females <- batch_test(x$AA[on_x], x$AB[on_x], x$BB[on_x])$p
    own <- females[, if (midp) "midp" else "Prob"]
    # Females' P of 0 (below the smallest double) leaves the test's P alone.
    left <- ifelse(own > 0, pmin(1, p[on_x] / own), p[on_x])
    few[on_x] <- !(left < threshold)
  }
  few
}

# Writes variant IDs one a line, as --exclude and --extract read them.
write_variant_list <- function(ids, file) {
  if (any(grepl("[[:space:]]", ids)))
    stop("variant ID \"", ids[grepl("[[:space:]]", ids)][1L], "\" holds a ",
         "blank, which a list of variant IDs cannot hold", call. = FALSE)
  writeLines(as.character(ids), file)
}
