# Small inputs that once cost far more than their size: calls naming high
# allele numbers, many chromosome names, large sample lists; and the forms
# of `region` and `samples` that the readers take.

test_that("calls of high allele numbers are tested over the alleles called, and numbers past the limit are refused", {
  # Calls naming alleles 0, 1 and 1200 are the sample of three alleles that
  # the same calls numbered 0, 1, 2 make.
  high <- rbind(s1 = c("0/1", "0/0", "1/1", "0/1200", "1200/1200", "1/1200", "0/0", "0/1"),
                s2 = c("1/1", "5/5", "1/5", "1/5", "5/5", "1/1", "./.", "1/5"))
  low <- rbind(s1 = c("0/1", "0/0", "1/1", "0/2", "2/2", "1/2", "0/0", "0/1"),
               s2 = c("0/0", "1/1", "0/1", "0/1", "1/1", "0/0", "./.", "0/1"))
  expect_equal(hw_snps(high), hw_snps(low))
  expect_equal(hw_snps(high)$p_Prob[1L],
               hw_test(data.frame(l = c("a/b", "a/a", "b/b", "a/c", "c/c", "b/c", "a/a",
                                        "a/b")))$p_Prob)
  most <- Zygotab:::library_limits()$maxAlleles
  for (call in c("0/99999999", paste0("0/", most), "30000/30000"))
    expect_error(hw_snps(rbind(v = c("0/1", "1/1", call))),
                 paste0("genotype call \"", call, "\" \\(variant \"v\", sample 3\\) names allele ",
                        "[0-9]+; a site is tested with at most ", most, " alleles"))
})
