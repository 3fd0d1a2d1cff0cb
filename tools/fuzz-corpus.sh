#!/usr/bin/env bash
# Remakes the seed corpus of the fuzz targets (tests/fuzz/corpus/<target>)
# from small valid files written by plink2 and bcftools: .bed and .bim
# files, .pgen and .pvar files (records of every layout, multi-allelic
# sites), VCFs plain, gzip and BGZF, with multi-allelic,
# haploid, polyploid and GT-less records. The corpus is kept in the repository; this is run
# by hand when the readers learn a new kind of file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
corpus=$root/tests/fuzz/corpus
mkdir -p "$corpus/vcf" "$corpus/stream" "$corpus/bed" "$corpus/pgen"
cd "$work"

# plink2's dummy files: 5, 7 and 9 samples (padding in the last byte).
for n in 5 7 9; do
  plink2 --dummy "$n" 12 0.1 acgt --silent --out "d$n" >/dev/null
  plink2 --pfile "d$n" --make-bed --silent --out "d$n" >/dev/null
  plink2 --pfile "d$n" --export vcf --silent --out "d$n" >/dev/null
  plink2 --pfile "d$n" --export vcf bgz --silent --out "d$n" >/dev/null
  cp "d$n.pgen" "$corpus/pgen/dummy$n.pgen"
  cp "d$n.pvar" "$corpus/pgen/dummy$n.pvar"
  cp "d$n.bed" "$corpus/bed/dummy$n.bed"
  cp "d$n.bim" "$corpus/bed/dummy$n.bim"
  cp "d$n.vcf" "$corpus/vcf/plink2-$n.vcf"
  cp "d$n.vcf.gz" "$corpus/vcf/plink2-$n.vcf.gz"
  gzip -c "d$n.vcf" >"$corpus/vcf/plink2-$n.gzip.vcf.gz"
done

# A VCF of the odd records, through bcftools: multi-allelic sites (one
# without REF among its calls), X with haploid calls, a polyploid call, a
# record without GT, missing calls, phased calls and other FORMAT keys.
{
  printf '##fileformat=VCFv4.2\n##contig=<ID=1>\n##contig=<ID=X>\n'
  printf '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n'
  printf '##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Depth">\n'
  printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta\tb\tc\td\n'
  printf '1\t10\tm1\tA\tC,G\t.\tPASS\t.\tGT\t0/1\t2/2\t1|2\t./.\n'
  printf '1\t20\tm2\tA\tC,G\t.\tPASS\t.\tGT:DP\t1/1:3\t1/2:4\t2/2:5\t1/1:.\n'
  printf '1\t30\tp1\tA\tC\t.\tPASS\t.\tGT\t0/1/1\t0/0\t1/1\t0/1\n'
  printf '1\t40\tn1\tA\tC\t.\tPASS\t.\tDP\t1\t2\t3\t4\n'
  printf '1\t50\t.\tAT\tA\t.\tPASS\t.\tDP:GT\t7:0|1\t8:1|1\t9:.\t1:0/0\n'
  printf 'X\t60\tx1\tG\tT\t.\tPASS\t.\tGT\t0\t1\t0/1\t1/1\n'
  printf 'X\t70\tx2\tG\tT,C\t.\tPASS\t.\tGT\t2\t1\t0/2\t1/1\n'
} >odd.vcf
bcftools view -Ov -o "$corpus/vcf/bcftools-odd.vcf" odd.vcf
bcftools view -Oz -o "$corpus/vcf/bcftools-odd.vcf.gz" odd.vcf
bcftools view -Ob -o "$corpus/vcf/bcftools-odd.bcf" odd.vcf
bcftools view -Ob -o "$corpus/vcf/bcftools-dummy.bcf" "d5.vcf.gz"
bcftools view -Ov -o "$corpus/vcf/bcftools-dummy.vcf" "d5.vcf.gz"
bcftools view -Oz -o "$corpus/vcf/bcftools-dummy.vcf.gz" "d5.vcf.gz"

# The odd records as plink2 stores them: multi-allelic sites in a .pgen
# (the polyploid call and the record without GT are plink2's to drop).
plink2 --vcf odd.vcf --make-pgen --silent --out odd >/dev/null 2>&1 \
  && cp odd.pgen "$corpus/pgen/plink2-odd.pgen" && cp odd.pvar "$corpus/pgen/plink2-odd.pvar"
# The reader tests' .pgen of every record layout, made by plink2 too.
for f in "$root"/tests/testthat/fixtures/*.pgen "$root"/tests/testthat/fixtures/*.pvar; do
  cp "$f" "$corpus/pgen/fixture-$(basename "$f")"
done

# The stream reads any of these bytes.
cp "$corpus/vcf/"*.vcf.gz "$corpus/stream/"
cp "$corpus/vcf/bcftools-odd.vcf" "$corpus/stream/"

# Rows that hw_snps(out =) writes, read back by read_hw_snps(): plain,
# BGZF and plain gzip, with populations whose labels need escapes (the
# package installed where Rscript finds it).
mkdir -p "$corpus/results"
plink2 --dummy 8 20 0.1 --make-bed --silent --out r >/dev/null
Rscript -e '
  library(Zygotab)
  args <- commandArgs(TRUE)
  pop <- rep(c("a\tb", "NA", "#1"), length.out = 8)
  for (out in c("rows.tsv", "rows.tsv.gz"))
    suppressMessages(hw_snps("r", out = file.path(args[1], out), progress = FALSE))
  suppressMessages(hw_snps("r", pop = pop, out = file.path(args[1], "pop.tsv"), progress = FALSE))
  con <- gzfile(file.path(args[1], "gzip.tsv.gz"), "wb")
  writeLines(readLines(file.path(args[1], "rows.tsv")), con)
  close(con)' "$corpus/results"
