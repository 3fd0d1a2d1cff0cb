library(testthat)
library(Zygotab)

test_check("Zygotab")
