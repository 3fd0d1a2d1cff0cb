# Shares of work as jobs of a real SLURM cluster (tools/slurm.sh starts a
# one-node one): the rows of one process, and a cancelled job named in the
# error.

test_that("futures under a SLURM plan run as jobs and give the rows of one process", {
  local_slurm_plan(workers = 3L)
  jobs <- future::value(lapply(1:2, function(i) future::future(Sys.getenv("SLURM_JOB_ID"))))
  expect_true(all(grepl("^[0-9]+$", unlist(jobs))))
  expect_false(identical(jobs[[1L]], jobs[[2L]]))
  set.seed(4)
  x <- random_loci(6, 50)
  set.seed(2)
  one <- hw_test(x, method = "montecarlo", trials = 1000)
  set.seed(2)
  expect_identical(hw_test(x, method = "montecarlo", trials = 1000, cores = "future"), one)
})

test_that("a SLURM job cancelled mid-run stops the call naming its shard", {
  local_slurm_plan(workers = 3L)
  set.seed(5)
  # Loci whose Monte Carlo tests take long enough for the job to be seen
  # running and cancelled.
  x <- random_loci(3, 2000, alleles = 6L)
  on.exit(cancel_shards(3L), add = TRUE)
  cancel_running_shard(2L, 3L)
  expect_error(hw_test(x, method = "montecarlo", trials = 4e6, cores = "future"),
               "shard 2 of 3 \\(samples 2-2, locus \"L2\" to locus \"L2\"\\) failed: .*CANCELLED")
})

test_that("a .bed, a .pgen and a BGZF VCF cut into SLURM jobs give the rows of one process", {
  skip_if(Sys.which("bcftools") == "" || !has_plink(), "plink or bcftools is not installed")
  dir <- scratch_dir()
  prefix <- plink_dummy(dir, 80, 4000)
  run_plink("plink2", c("--bfile", prefix, "--export", "vcf", "bgz", "--out", prefix), dir)
  bed <- paste0(prefix, ".bed")
  vcf <- paste0(prefix, ".vcf.gz")
  whole_bed <- hw_snps(bed, cores = 2)
  whole_vcf <- hw_snps(vcf, cores = 2)
  run_plink("plink2", c("--bfile", prefix, "--make-pgen", "--out", prefix), dir)
  pgen <- paste0(prefix, ".pgen")
  whole_pgen <- hw_snps(pgen, cores = 2)
  local_slurm_plan(workers = 4L, ncpus = 2L)
  expect_identical(hw_snps(bed, shards = 4, cores = 2), whole_bed)
  expect_identical(hw_snps(pgen, shards = 3, cores = 2), whole_pgen)
  expect_identical(hw_snps(vcf, shards = 3, cores = 2), whole_vcf)
})

test_that("a cancelled SLURM job of hw_snps names its shard, and the same call runs it alone", {
  skip_if_not(has_plink(), "plink is not installed")
  dir <- scratch_dir()
  bed <- paste0(plink_dummy(dir, 60, 6000), ".bed")
  # Jobs that take the whole node run one at a time: shard 2 is cancelled
  # as it starts (each job pauses before its R starts), while shard 3 waits.
  local_slurm_plan(workers = 3L, ncpus = slurm_node_cpus(), pause = 2)
  on.exit(cancel_shards(3L), add = TRUE)
  out <- file.path(dir, "res.tsv")
  cancel_running_shard(2L, 3L, delay = 0)
  expect_error(hw_snps(bed, shards = 3, out = out),
               "shard 2 of 3 \\(variants [0-9]+-[0-9]+\\) failed: .*CANCELLED")
  wait_for_shards(3L)
  expect_false(file.exists(out))
  # The shard sent alone keeps its number, in its job's name and in the
  # error: cancelled again, it is shard 2 of 3 still.
  cancel_running_shard(2L, 3L, delay = 0)
  expect_error(suppressMessages(hw_snps(bed, shards = 3, out = out)),
               "shard 2 of 3 \\(variants [0-9]+-[0-9]+\\) failed: .*CANCELLED")
  wait_for_shards(3L)
  expect_message(hw_snps(bed, shards = 3, out = out),
                 "2 of 3 parts of .* are already written; running the other 1")
  expect_read_back(out, hw_snps(bed))
})
