# The progress lines of long runs: done of total, percent, rate and time
# left, counts with commas between thousands.

test_that("a progress line gives done/total, percent, rate and time left", {
  line <- Zygotab:::progress_text
  cases <- list(
    list(c("hw_snps", "variants", 1234567, 1e7, 2.5),
         "hw_snps: 1,234,567 / 10,000,000 variants (12.3%), 493,827 variants/s, 18 s left"),
    list(c("exact test", "tables", 2e9, 4.4e12, 100),
         "exact test: 2,000,000,000 / 4,400,000,000,000 tables (0.0%), 20,000,000 tables/s, 61 h 05 min left"),
    list(c("Monte Carlo test", "tables", 3e5, 1e6, 2),
         "Monte Carlo test: 300,000 / 1,000,000 tables (30.0%), 150,000 tables/s, 5 s left"),
    list(c("tested", "variants", 500, 1000, 2000),
         "tested: 500 / 1,000 variants (50.0%), 0.25 variants/s, 33 min 20 s left"),
    list(c("tested", "variants", 1, 1000, 1),
         "tested: 1 / 1,000 variants (0.1%), 1 variants/s, 16 min 39 s left"),
    # Beyond what doubles count one by one, and past the total expected.
    list(c("exact test", "tables", 2e16, 1e16, 10),
         "exact test: 2e+16 / 1e+16 tables (100.0%), 2e+15 tables/s, 0 s left"),
    # Without a total, or before any time has passed.
    list(c("hw_snps", "variants", 65536, 0, 2), "hw_snps: 65,536 variants, 32,768 variants/s"),
    list(c("hw_snps", "variants", 0, 1e6, 0), "hw_snps: 0 / 1,000,000 variants (0.0%)"))
  for (case in cases) {
    a <- case[[1]]
    expect_identical(line(a[1], a[2], as.double(a[3]), as.double(a[4]), as.double(a[5])),
                     case[[2]])
  }
})

test_that("a long run shows its progress line and clears it", {
  m <- c(A = 190, B = 100, C = 90, D = 78)
  set.seed(1)
  copies <- sample(rep(names(m), m))
  g <- paste(copies[1:229], copies[230:458], sep = "/")
  said <- capture.output(hw_test(g, method = "montecarlo", trials = 2e9, time_limit = 4,
                                 progress = TRUE), type = "message")
  said <- paste(said, collapse = "\n")
  expect_match(said, paste0("\rMonte Carlo test: [0-9]{1,3}(,[0-9]{3})* / 2,000,000,000 tables ",
                            "\\([0-9]+\\.[0-9]%\\), [0-9]{1,3}(,[0-9]{3})* tables/s, ",
                            "([0-9]+ h [0-9]{2} min|[0-9]+ min [0-9]{2} s|[0-9]+ s) left"))
  # The line is cleared at the end, as wide as it was.
  expect_match(said, "\r +\r$")
})
