# The build and the test command: an install without configure, the committed
# src/Makevars that makes it possible (configure writes it again, without
# -ffp-contract=off for a compiler that rejects the flag), the clean copy of
# the sources that every fresh install starts from, and the check of what the
# test command needs. These need the source tree, which tools/run-tests names in
# VANTREL_ROOT.

source_root <- function() {
  root <- Sys.getenv("VANTREL_ROOT")
  if (!nzchar(root) || !file.exists(file.path(root, "tools", "copy-source"))) {
    skip("needs the source tree in VANTREL_ROOT (tools/run-tests sets it)")
  }
  skip_on_os("windows")
  normalizePath(root)
}

run_tool <- function(tool, args = character(), env = character()) {
  out <- suppressWarnings(system2(tool, shQuote(args), stdout = TRUE, stderr = TRUE, env = env))
  list(status = if (is.null(attr(out, "status"))) 0L else attr(out, "status"), output = out)
}

# One install serves two checks: the build without configure, and a user's
# flags that ask for contraction into fused multiply-adds (R puts them after
# the package's -ffp-contract=off; the sources switch it off again). -mfma
# only where the processor has it; not with Clang, whose -ffp-contract=fast
# overrides the sources (the README says so).
test_that("it installs without configure; a user's contracting flags change no result", {
  skip_on_cran()
  root <- source_root()
  src <- file.path(tempfile("src"), "vantrel")
  lib <- tempfile("lib")
  user_makevars <- tempfile("Makevars")
  dir.create(lib)
  on.exit(unlink(c(dirname(src), lib, user_makevars), recursive = TRUE), add = TRUE)
  expect_identical(run_tool(file.path(root, "tools", "copy-source"), src)$status, 0L)
  cxx <- system2(file.path(R.home("bin"), "R"), c("CMD", "config", "CXX17"), stdout = TRUE)
  clang <- any(grepl("clang", suppressWarnings(
    system2(strsplit(cxx, " ")[[1]][1], "--version", stdout = TRUE, stderr = TRUE)),
    ignore.case = TRUE))
  fma <- file.exists("/proc/cpuinfo") && any(grepl("^flags.* fma( |$)", readLines("/proc/cpuinfo")))
  user_flags <- paste("-O2", if (fma) "-mfma", if (!clang) "-ffp-contract=fast")
  writeLines(paste("CXX17FLAGS =", user_flags), user_makevars)

  install <- run_tool(file.path(R.home("bin"), "R"),
                      c("CMD", "INSTALL", "--no-configure", "--no-multiarch",
                        paste0("--library=", lib), src),
                      env = paste0("R_MAKEVARS_USER=", user_makevars))
  expect_identical(install$status, 0L, info = paste(install$output, collapse = "\n"))
  compiles <- grep(" -c [^ ]*\\.cpp ", install$output, value = TRUE)
  expect_gt(length(compiles), 1L)
  expect_true(all(grepl("-ffp-contract=off", compiles, fixed = TRUE)))
  expect_true(all(grepl(user_flags, compiles, fixed = TRUE)))

  code <- 'local({
    set.seed(3)
    x <- matrix(rnorm(90 * 40), 90) + rep(rnorm(40), each = 90)
    forms <- lapply(1:4, function(k) crossprod(matrix(rnorm(30 * 30), 30)))
    list(vn_table_test(occupationalStatus, B = 300, seed = 5),
         vn_table_test(occupationalStatus, statistic = "lr", B = 300, seed = 5),
         vn_network_test(iris[1:4], iris$Species, B = 100, seed = 5),
         vn_network_test(x, rep(1:3, 30), B = 50, seed = 6),
         vn_multi_test(esoph[1:3], esoph$ncases > 0, B = 200, seed = 7),
         vn_maxquad(forms, B = 500, seed = 8),
         vn_maxquad(forms, transform = diag(30) + 0.3, B = 500, seed = 8))
  })'
  built <- in_child_r(sprintf('list(path = system.file(package = "vantrel"), value = %s)', code),
                      threads = 2L, libs = c(lib, .libPaths()))
  expect_identical(normalizePath(built$path), normalizePath(file.path(lib, "vantrel")))
  expect_identical(built$value, eval(parse(text = code)))
})

# The install command as a user runs it, into an empty library from a
# directory of their own: the vignettes are installed as from CRAN, and the
# demo runs without a warning and leaves its plots in that directory.
test_that("the install command installs the vignettes; the demo's plots stay where the user is", {
  skip_on_cran()
  root <- source_root()
  if (run_tool(file.path(root, "tools", "requirements"), "--package")$status != 0L) {
    skip("the machine lacks what tools/install needs (tools/requirements --package)")
  }
  lib <- tempfile("lib")
  home <- tempfile("home")
  dir.create(home)
  on.exit(unlink(c(lib, home), recursive = TRUE), add = TRUE)
  install <- run_tool("sh", c("-c", 'cd "$1" && "$2" --demo --library="$3"', "sh", home,
                              file.path(root, "tools", "install"), lib))
  text <- paste(install$output, collapse = "\n")
  expect_identical(install$status, 0L, info = text)
  expect_no_match(text, "warning", ignore.case = TRUE)
  plots <- file.path(normalizePath(home), "vantrel-demo.pdf")
  expect_identical(install$output[length(install$output)],
                   sprintf("The demo's 2 plots are in %s.", plots))
  expect_identical(readBin(plots, "raw", 5L), charToRaw("%PDF-"))

  found <- run_tool(file.path(R.home("bin"), "Rscript"), c("-e", paste(
    'v <- vignette(package = "vantrel")$results',
    'html <- file.path(v[, "LibPath"], "vantrel", "doc", paste0(v[, "Item"], ".html"))',
    'here <- normalizePath(v[, "LibPath"]) == normalizePath(Sys.getenv("R_LIBS"))',
    'writeLines(paste(v[, "Item"], here & file.exists(html) & file.size(html) > 10000))',
    sep = ";")), env = paste0("R_LIBS=", lib))
  expect_setequal(found$output, c("vantrel TRUE", "long-runs TRUE"))
})

test_that("every source file switches contraction off before anything else", {
  root <- source_root()
  sources <- setdiff(list.files(file.path(root, "src"), "\\.cpp$", recursive = TRUE),
                     "configure_probe.cpp")
  expect_gt(length(sources), 10L)
  for (f in sources) {
    directives <- grep("^#", readLines(file.path(root, "src", f)), value = TRUE)
    expect_match(directives[1], '^#include "(\\.\\./mc/)?contract\\.h"$', label = f)
  }
})

test_that("configure writes the committed src/Makevars, without -ffp-contract=off for a compiler that rejects it", {
  root <- source_root()
  committed <- readLines(file.path(root, "src", "Makevars"))
  flag_line <- grep("^PKG_CXXFLAGS", committed)
  expect_match(committed[flag_line], " -ffp-contract=off$")
  without_flag <- committed
  without_flag[flag_line] <- sub("-ffp-contract=off$", "", committed[flag_line])

  # A compiler that rejects the flag: R's own compiler behind a script that
  # fails on -ffp-contract=off, chosen through the user's Makevars as a user
  # would choose another compiler.
  fake <- tempfile("cxx")
  writeLines(c("#!/bin/sh",
               'for a in "$@"; do [ "$a" = "-ffp-contract=off" ] && exit 1; done',
               paste("exec", system2(file.path(R.home("bin"), "R"), c("CMD", "config", "CXX17"),
                                     stdout = TRUE), '"$@"')), fake)
  Sys.chmod(fake, "755")
  user_makevars <- tempfile("Makevars")
  writeLines(paste("CXX17 =", fake), user_makevars)
  on.exit(unlink(c(fake, user_makevars)), add = TRUE)

  # On this machine configure must write exactly the committed file: after
  # src/Makevars.in changed (an object added, say), run ./configure and commit
  # src/Makevars.
  cases <- list(list(what = "this machine's compiler", env = character(), expected = committed,
                     message = NA),
                list(what = "a compiler that rejects the flag",
                     env = paste0("R_MAKEVARS_USER=", user_makevars), expected = without_flag,
                     message = "does not accept -ffp-contract=off"))
  for (case in cases) {
    src <- tempfile("src")
    expect_identical(run_tool(file.path(root, "tools", "copy-source"), src)$status, 0L)
    res <- run_tool("sh", c("-c", paste("cd", shQuote(src), "&& ./configure")), env = case$env)
    expect_identical(res$status, 0L, label = case$what)
    if (is.na(case$message)) {
      expect_identical(res$output, character(), label = case$what)
    } else {
      expect_match(paste(res$output, collapse = "\n"), case$message, label = case$what)
    }
    expect_identical(readLines(file.path(src, "src", "Makevars")), case$expected,
                     label = case$what,
                     info = "src/Makevars.in changed: run ./configure and commit src/Makevars")
    expect_false(file.exists(file.path(src, "src", "configure_probe.o")))
    unlink(src, recursive = TRUE)
  }
})

test_that("the clean copy of the sources leaves every build product out", {
  root <- source_root()
  tree <- tempfile("tree")
  on.exit(unlink(tree, recursive = TRUE), add = TRUE)
  expect_identical(run_tool(file.path(root, "tools", "copy-source"), tree)$status, 0L)
  # What R CMD INSTALL . and earlier test runs leave in a source tree.
  leftovers <- c("src/mc/driver.o", "src/vantrel.so", "src/symbols.rds", "build/lib/stale.txt")
  for (f in file.path(tree, leftovers)) {
    dir.create(dirname(f), showWarnings = FALSE, recursive = TRUE)
    writeLines("stale", f)
  }
  expect_clean_copy <- function(what) {
    copy <- tempfile("copy")
    on.exit(unlink(copy, recursive = TRUE), add = TRUE)
    expect_identical(run_tool(file.path(tree, "tools", "copy-source"), copy)$status, 0L)
    files <- list.files(copy, recursive = TRUE, all.files = TRUE)
    expect_identical(intersect(leftovers, files), character(), label = paste("leftovers,", what))
    expect_true(all(c("DESCRIPTION", "src/Makevars", "src/mc/driver.cpp") %in% files), label = what)
  }
  expect_clean_copy("outside git")
  skip_if_not(nzchar(Sys.which("git")), "git is not available")
  git <- function(...) run_tool("git", c("-C", tree, ...))$status
  expect_identical(git("init", "-q"), 0L)
  expect_identical(git("add", "-A"), 0L)
  expect_identical(git("add", "-f", "src/mc/driver.o"), 0L)
  expect_clean_copy("in a git checkout with an object file in the index")
})

test_that("the test command names what the machine lacks and how to install it", {
  skip_on_cran()
  root <- source_root()
  requirements <- file.path(root, "tools", "requirements")
  # A PATH with every program of this one except cmake and pandoc.
  bin <- tempfile("bin")
  dir.create(bin)
  on.exit(unlink(bin, recursive = TRUE), add = TRUE)
  for (d in strsplit(Sys.getenv("PATH"), ":", fixed = TRUE)[[1]]) {
    for (p in setdiff(list.files(d), c("cmake", "pandoc", list.files(bin)))) {
      file.symlink(file.path(d, p), file.path(bin, p))
    }
  }
  # An empty library in place of the site and user libraries.
  empty <- tempfile("lib")
  dir.create(empty)
  on.exit(unlink(empty, recursive = TRUE), add = TRUE)
  no_libs <- paste0(c("R_LIBS=", "R_LIBS_USER=", "R_LIBS_SITE="), empty)
  # the vignettes need pandoc and rmarkdown, in every scope
  cases <- list(
    list(env = paste0("PATH=", bin), what = "CMake", debian = "cmake"),
    list(env = no_libs, what = "R package testthat", debian = "r-cran-testthat"),
    list(env = paste0("PATH=", bin), args = "--check", what = "pandoc", debian = "pandoc"),
    list(env = no_libs, args = "--package", what = "R package rmarkdown",
         debian = "r-cran-rmarkdown")
  )
  for (case in cases) {
    res <- run_tool(requirements, case$args, env = case$env)
    text <- paste(res$output, collapse = "\n")
    expect_identical(res$status, 1L, label = case$what)
    expect_match(text, case$what, fixed = TRUE)
    expect_match(text, paste("apt-get install.*", case$debian))
    debian <- run_tool(requirements, c(case$args, "--debian"), env = case$env)$output
    expect_true(case$debian %in% debian, label = case$debian)
  }
  # the install command needs pandoc for the vignettes, but not CMake
  expect_identical(run_tool(requirements, c("--package", "--debian"),
                            env = paste0("PATH=", bin))$output, "pandoc")
})
