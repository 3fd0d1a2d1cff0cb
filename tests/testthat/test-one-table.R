# A sample with a single possible table gives the same answer through every
# entry: P values of 1 (its only table is as extreme as itself), method
# "none", one table, a note saying it carries no information, "-" in
# print() and no part in any combination.

test_that("a sample with one possible table gets P = 1 and the same note everywhere", {
  cases <- list(
    one_allele = list(g = c("A/A", "A/A", "A/A"), AA = 3, AB = 0, BB = 0,
                      note = 'only one allele ("A") occurs'),
    one_copy = list(g = c("A/A", "A/B", "A/A"), AA = 2, AB = 1, BB = 0,
                    note = 'allele "B" has a single copy'),
    one_copy_each = list(g = "A/B", AA = 0, AB = 1, BB = 0,
                         note = 'allele "A" has a single copy'))
  other <- c("C/C", "C/D", "D/D", "C/D", "C/C")
  p_columns <- c("p_LLR", "p_Prob", "p_U", "p_X2")
  for (name in names(cases)) {
    k <- cases[[name]]
    note <- paste0(k$note, ": one possible table, no information")
    # Two alleles allow floor(copies of the rarer / 2) + 1 tables: one here.
    expect_identical(hw_count(k$g), 1, label = name)
    alone <- hw_test(k$g)
    expect_identical(c(alone$type, alone$tables), c("none", "1"), label = name)
    expect_identical(unname(alone$p_values), rep(1, 4), label = name)
    expect_identical(alone$note, note, label = name)

    frame <- hw_test(data.frame(L = k$g, M = rev(k$g)))
    pops <- hw_test(data.frame(L = c(k$g, other)), trials = 100,
                    pop = rep(c("p1", "p2"), c(length(k$g), length(other))))
    rows <- list(frame = frame[1, ], pop = pops[pops$population == "p1", ])
    for (entry in names(rows)) {
      r <- rows[[entry]]
      label <- paste(name, entry)
      expect_identical(c(r$method, r$tables), c("none", "1"), label = label)
      expect_identical(unlist(r[p_columns], use.names = FALSE), rep(1, 4), label = label)
      expect_identical(r$note, note, label = label)
    }
    # Left out of every combination, printed as "-".
    combined <- hw_combine(pops)
    expect_identical(combined$samples[combined$name %in% c("L", "p1", "all")],
                     c(1L, 0L, 1L), label = name)
    shown <- capture.output(print(pops))
    expect_match(grep("^ *L ", shown, value = TRUE), "^ *L +- +[0-9.]+$", label = name)
    expect_true(any(grepl('^"-": .*one possible table', shown)), label = name)

    snp <- hw_snps(data.frame(AA = k$AA, AB = k$AB, BB = k$BB))
    expect_identical(unlist(snp[c(p_columns, "p_het_excess", "p_het_deficit")],
                            use.names = FALSE), rep(1, 6), label = name)
    expect_identical(snp$p_midp, 0.5, label = name)
    expect_match(snp$note, "one possible table, no information", label = name)
  }
  # Two copies of the rarer allele allow two tables: a test, not a note.
  two <- hw_test(c("A/A", "A/B", "A/B"))
  expect_identical(c(two$type, two$tables), c("exact", "2"))
  expect_null(two$note)
})

test_that("print() of many loci shows - for a sample with one possible table", {
  # Wide enough for each locus to print on one line.
  old <- options(width = 200)
  on.exit(options(old))
  out <- capture.output(print(hw_test(data.frame(a = c("A/A", "A/A", "A/A"),
                                                 b = c("A/A", "A/B", "B/B")))))
  a <- strsplit(trimws(grep("^ *a ", out, value = TRUE)), " +")[[1]]
  expect_identical(a[8:12], c("1", "-", "-", "-", "-"))
})
