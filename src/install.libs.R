# Installs the package's library as R does, and the command `zygotab`,
# where the build made it, into bin/ beside it:
# system.file("bin", "zygotab", package = "Zygotab").
libs <- file.path(R_PACKAGE_DIR, paste0("libs", R_ARCH))
dir.create(libs, recursive = TRUE, showWarnings = FALSE)
file.copy(Sys.glob(paste0("*", SHLIB_EXT)), libs, overwrite = TRUE)
if (file.exists("symbols.rds")) file.copy("symbols.rds", libs, overwrite = TRUE)
if (file.exists("zygotab")) {
  bin <- file.path(R_PACKAGE_DIR, "bin")
  dir.create(bin, recursive = TRUE, showWarnings = FALSE)
  file.copy("zygotab", bin, overwrite = TRUE)
  Sys.chmod(file.path(bin, "zygotab"), "755")
}
