# Reading genotypes: separators, missing-data codes, the input that could be
# read in more than one way, and a locus of one allele through every entry.

# A sample of known genotypes: the genotype table of 3 alleles and its text,
# one genotype per individual, with "/" between the alleles.
known_sample <- function(seed) {
  set.seed(seed)
  s <- random_sample(3, 24)
  list(table = s$table, text = input_forms(s$table, c("x", "y", "z"))$text)
}

# The result fields that depend only on the sample read.
reading <- function(r) r[c("allele_counts", "genotypes", "individuals", "p_values")]

test_that("alleles are split at any of the separators, each distinct string once", {
  k <- known_sample(81)
  clean <- hw_test(k$text, method = "exact")
  n <- length(k$text)
  alternate <- function(a, b) ifelse(seq_len(n) %% 2 == 0, a, b)
  cases <- list(
    list(text = alternate(sub("/", "|", k$text, fixed = TRUE), k$text)),
    list(text = sub("/", "|", k$text, fixed = TRUE)),
    list(text = sub("/", " - ", k$text, fixed = TRUE), sep = "-"),
    # Blanks around a genotype go before it is split, even at a blank.
    list(text = paste0(" ", sub("/", " ", k$text, fixed = TRUE), " "), sep = " "),
    list(text = alternate(sub("/", ":", k$text, fixed = TRUE),
                          sub("/", "-", k$text, fixed = TRUE)), sep = c(":", "-")),
    # Separators that are special in regular expressions are taken as text.
    list(text = sub("/", "+", k$text, fixed = TRUE), sep = c("+", "*")),
    # The longer of two separators that overlap is tried first.
    list(text = sub("/", "||", k$text, fixed = TRUE), sep = c("|", "||")))
  for (case in cases) {
    r <- hw_test(case$text, sep = if (is.null(case$sep)) c("/", "|") else case$sep,
                 method = "exact")
    expect_identical(reading(r), reading(clean), label = case$text[1])
    expect_identical(r$missing, 0L)
  }
  bad <- list(list("A/B|C", 'genotype 2 \\("A/B\\|C"\\) does not split into two alleles at "/" or "\\|"'),
              list("A/B/", 'genotype 2 \\("A/B/"\\)'),
              list("A|", 'genotype 2 \\("A\\|"\\)'),
              list("AB", 'genotype 2 \\("AB"\\)'))
  for (case in bad)
    expect_error(hw_test(c("A/A", case[[1]], "B/B")), case[[2]], label = case[[1]])
  expect_error(hw_test(c("A:A", "A:B"), sep = "/"),
               'genotype 1 \\("A:A"\\) does not split into two alleles at "/"$')
})

test_that("missing codes, whole or for one allele, drop the genotype and are counted", {
  k <- known_sample(82)
  clean <- hw_test(k$text, method = "exact")
  codes <- c(NA, ".", "./.", ".|.", "-9", "-9/-9", "?", "NA", "", " ", "x/.",
             "./y", "?|z", "-9/x")
  set.seed(83)
  at <- sort(sample.int(length(k$text) + length(codes), length(codes)))
  g <- character(length(k$text) + length(codes))
  g[at] <- codes
  g[-at] <- k$text
  for (form in list(g, factor(g))) {
    r <- hw_test(form, method = "exact")
    expect_identical(reading(r), reading(clean))
    expect_identical(r$missing, length(codes))
  }
  # The same codes as cells of allele pairs.
  pairs <- cbind(c("x", ".", "y", "z", "-9", ""), c("y", "x", "?", "z", "NA", "x"))
  rp <- hw_test(pairs, method = "exact")
  expect_identical(rp$missing, 4L)
  expect_identical(reading(rp), reading(hw_test(c("x/y", "z/z"), method = "exact")))

  # Other codes replace the defaults: "0" as missing, or no code at all.
  g0 <- c("0/0", "1/2", "0/1", "1/1", "2/2", "1/2", "2/0")
  r0 <- hw_test(g0, missing = "0", method = "exact")
  expect_identical(r0$missing, 3L)
  expect_identical(reading(r0), reading(hw_test(c("1/2", "1/1", "2/2", "1/2"),
                                                method = "exact")))
  expect_identical(hw_test(c("./.", "A/A", "A/.", "A/A"), missing = character(0),
                           method = "exact")$allele_counts, c(A = 5L, "." = 3L))
})

test_that("a data frame of loci reports per locus the genotypes dropped", {
  d <- data.frame(a = c("1/1", "1/2", "./.", "2/2", NA, "1|2"),
                  b = c("0/0", "0/1", "1/1", "0/1", "0/.", "-9"))
  out <- hw_test(d, method = "exact")
  expect_identical(out$missing, c(2, 2))
  for (j in 1:2) {
    alone <- hw_test(d[[j]], method = "exact")
    expect_identical(out$missing[j], as.double(alone$missing))
    expect_identical(unlist(out[j, c("p_LLR", "p_Prob", "p_U", "p_X2")],
                            use.names = FALSE), unname(alone$p_values))
  }
})

test_that("pegas's jaguar loci read with \"0\" as the missing code", {
  skip_if_not_installed("pegas")
  jaguar <- NULL
  utils::data("jaguar", package = "pegas", envir = environment())
  loci <- c("F98", "FCA741")
  d <- as.data.frame(lapply(as.list(jaguar)[loci], as.character))
  out <- hw_test(d, missing = "0", method = "exact")
  for (j in seq_along(loci)) {
    g <- d[[j]]
    a <- do.call(rbind, strsplit(g, "/", fixed = TRUE))
    dropped <- a[, 1] == "0" | a[, 2] == "0"
    alone <- hw_test(g[!dropped], method = "exact")
    expect_identical(out$missing[j], as.double(sum(dropped)))
    expect_identical(unlist(out[j, c("p_LLR", "p_Prob", "p_U", "p_X2")],
                            use.names = FALSE), unname(alone$p_values))
  }
  # A plain data frame with the population column beside the loci is
  # refused; the loci object itself is tested within its populations.
  d$population <- as.character(jaguar$population)
  expect_error(hw_test(d), 'column "population" holds no genotypes')
  by_pop <- hw_test(jaguar, missing = "0", max_tables = 1e4, trials = 80)
  expect_identical(levels(by_pop$population), levels(jaguar$population))
  expect_identical(nrow(by_pop), 4L * 13L)
})

test_that("input that could be read in more than one way is refused", {
  calls <- matrix(c("0/0", "0/1", "1|1", "0/1", "./.", "1/1"), 2, 3)
  cases <- list(
    list(calls, "2 x 3 matrix of genotypes holds many samples.*hw_snps\\(x\\).*as.data.frame"),
    list(calls[, 1:2], 'entries look like genotype calls \\("0/0"\\).*as a data frame'),
    list(cbind(c("A", "B"), c("A", "1|1")), 'look like genotype calls \\("1\\|1"\\)'),
    list(matrix(c(3, 1, 0, 2), 2), "2 x 2 numeric matrix without row and column names"),
    list(matrix(1:9, 3), "3 x 3 numeric matrix without row and column names"),
    list(table(c("A", "B", "B"), c("B", "B", "C")),
         "table of genotype counts needs the same allele names on its rows and its columns"),
    list(data.frame(pop = c("north", "south", "north"), L = c("A/A", "A/B", "B/B")),
         'column "pop" holds no genotypes: none of its values \\("north", "south"\\) contains "/" or "\\|".*`pop =`'),
    list(data.frame(L1 = c("A/A", "A/B"), id = 1:2, L2 = c("C/C", "C/D")),
         'column "id" holds no genotypes'),
    list(data.frame(L1 = c("A/A", "A/B"), L2 = c("AC", "CD")),
         'column "L2" holds no genotypes.*`sep =`'))
  for (case in cases)
    expect_error(hw_test(case[[1]], method = "exact"), case[[2]],
                 label = deparse(case[[1]])[1])

  # Their unambiguous forms are read.
  pairs <- cbind(c("A", "A", "B"), c("A", "B", "B"))
  text <- c("A/A", "A/B", "B/B")
  expect_identical(reading(hw_test(pairs)), reading(hw_test(text)))
  counts <- matrix(c(1, 1, 0, 1), 2, dimnames = list(c("A", "B"), c("A", "B")))
  expect_identical(reading(hw_test(counts)), reading(hw_test(text)))
  two <- hw_test(data.frame(L1 = text, L2 = rev(text)))
  expect_identical(two$locus, c("L1", "L2"))
  expect_identical(nrow(hw_test(data.frame(L1 = text, gone = NA))), 2L)
})

test_that("a locus of one allele gets P values of 1 and a note through every entry", {
  text <- c("A/A", "A/A", NA, "A/A")
  forms <- list(text = text, factor = factor(text),
                pairs = cbind(c("A", "A", NA, "A"), "A"),
                counts = matrix(3, 1, 1, dimnames = list("A", "A")))
  for (form in names(forms)) {
    r <- hw_test(forms[[form]], method = "exact")
    expect_s3_class(r, "hw_test")
    expect_identical(r$type, "none", label = form)
    expect_identical(unname(r$p_values), rep(1, 4), label = form)
    expect_identical(r$p.value, 1, label = form)
    expect_identical(r$individuals, 3, label = form)
    expect_identical(r$note, 'only one allele ("A") occurs: one possible table, no information',
                     label = form)
    expect_identical(hw_count(forms[[form]]), 1)
  }
  # As one of many samples it gives the same answer.
  row <- hw_test(data.frame(L = text, M = text), method = "exact")
  expect_identical(unlist(row[1, c("p_LLR", "p_Prob", "p_U", "p_X2")], use.names = FALSE),
                   rep(1, 4))
  expect_identical(row$method[1], "none")
  expect_identical(row$note[1], r$note)
  expect_true(any(grepl("3 individuals \\(1 missing genotype dropped\\), 1 allele, 1 table",
                        capture.output(print(hw_test(text))))))
  expect_error(plot(hw_test(text)), "one table only: there is no null distribution")
})

test_that("a frame of loci reads as its columns read one by one", {
  # Many loci with distinct genotypes in each, so many that the strings of
  # the whole frame are grouped by sorting rather than by a table.
  set.seed(84)
  loci <- 1200
  d <- as.data.frame(lapply(seq_len(loci), function(j) {
    a <- paste0("a", j, "_", sample.int(3, 6, replace = TRUE))
    g <- paste(a[1:3], a[4:6], sep = sample(c("/", "|"), 1))
    g[sample.int(3, 1)] <- sample(c(NA, "./.", paste0("a", j, "_1/.")), 1)
    g
  }))
  sep <- c("/", "|")
  codes <- c(".", "-9", "?", "NA", "")
  expect_gt(loci * length(unique(unlist(d))), max(1e6, 4 * length(unlist(d))))
  together <- Zygotab:::read_loci(d, sep, codes, names(d))
  alone <- lapply(d, Zygotab:::read_sample, sep, codes)
  expect_identical(together, unname(alone))
  # A character matrix with one locus per column reads the same.
  expect_identical(Zygotab:::read_text(as.matrix(d), sep, codes), together)
})
