# The up-front memory check: every limit that can refuse memory to this
# process counts, the smallest wins, and a call that cannot fit stops at once
# with the memory it needs and the limit that refuses it.

# A proc file system and cgroup mounts written under tempdir(): `files` maps
# paths relative to the root to their lines; mountinfo names mount points
# under the root.
fake_proc <- function(files) {
  root <- tempfile("proc")
  for (path in names(files)) {
    dir.create(dirname(file.path(root, path)), recursive = TRUE, showWarnings = FALSE)
    writeLines(gsub("ROOT", root, files[[path]], fixed = TRUE), file.path(root, path))
  }
  root
}

test_that("each limit is read from the proc and cgroup file systems", {
  gb <- 2^30
  meminfo <- c("MemTotal:       25000000 kB", "MemFree:        1000 kB",
               "MemAvailable:   8388608 kB")
  limits <- function(soft) {
    c("Limit                     Soft Limit           Hard Limit           Units",
      "Max stack size            8388608              unlimited            bytes",
      sprintf("Max address space         %-20s unlimited            bytes", soft))
  }
  status <- c("Name:\tR", "VmPeak:\t  600000 kB", "VmSize:\t  524288 kB")
  mount_v2 <- "41 31 0:38 / ROOT/sys/fs/cgroup rw,relatime - cgroup2 cgroup2 rw"
  mount_v1 <- c("32 31 0:29 / ROOT/sys/cg/cpu rw,relatime - cgroup cgroup rw,cpu",
                "35 31 0:32 / ROOT/sys/cg/memory rw,relatime - cgroup cgroup rw,memory")
  cases <- list(
    unlimited = list(files = list(meminfo = meminfo, "self/limits" = limits("unlimited"),
                                  "self/status" = status, "self/cgroup" = "0::/user.slice",
                                  "self/mountinfo" = mount_v2),
                     expected = c(available = 8 * gb, address_space = Inf, cgroup = Inf)),
    # ulimit -v 2 GB with 512 MB mapped already
    address_space = list(files = list(meminfo = meminfo, "self/limits" = limits(2 * gb),
                                       "self/status" = status),
                         expected = c(available = 8 * gb, address_space = 1.5 * gb, cgroup = Inf)),
    # cgroup v2: the parent's 3 GB limit binds tighter than the group's 4 GB;
    # inactive file pages do not count as used
    cgroup_v2 = list(files = list(meminfo = meminfo, "self/limits" = limits("unlimited"),
                                  "self/cgroup" = "0::/box/job", "self/mountinfo" = mount_v2,
                                  "sys/fs/cgroup/box/memory.max" = 3 * gb,
                                  "sys/fs/cgroup/box/memory.current" = gb,
                                  "sys/fs/cgroup/box/job/memory.max" = 4 * gb,
                                  "sys/fs/cgroup/box/job/memory.current" = 0.75 * gb,
                                  "sys/fs/cgroup/box/job/memory.stat" = c("anon 1000", sprintf("inactive_file %.0f", 0.25 * gb))),
                     expected = c(available = 8 * gb, address_space = Inf, cgroup = 2 * gb)),
    cgroup_v2_max = list(files = list(meminfo = meminfo, "self/cgroup" = "0::/box",
                                      "self/mountinfo" = mount_v2,
                                      "sys/fs/cgroup/box/memory.max" = "max",
                                      "sys/fs/cgroup/box/memory.current" = gb),
                         expected = c(available = 8 * gb, address_space = Inf, cgroup = Inf)),
    # cgroup v1, the container's own group mounted as the hierarchy's root
    cgroup_v1 = list(files = list(meminfo = meminfo,
                                  "self/cgroup" = c("9:cpu:/docker/abc", "4:memory:/docker/abc"),
                                  "self/mountinfo" = sub("35 31 0:32 /", "35 31 0:32 /docker/abc", mount_v1),
                                  "sys/cg/memory/memory.limit_in_bytes" = 1.25 * gb,
                                  "sys/cg/memory/memory.usage_in_bytes" = 0.5 * gb,
                                  "sys/cg/memory/memory.stat" = c("cache 5", sprintf("total_inactive_file %.0f", 0.25 * gb))),
                     expected = c(available = 8 * gb, address_space = Inf, cgroup = gb)),
    nothing_readable = list(files = list(other = "x"),
                            expected = c(available = Inf, address_space = Inf, cgroup = Inf))
  )
  for (name in names(cases)) {
    root <- fake_proc(cases[[name]]$files)
    expect_identical(memory_limits(root)[c("available", "address_space", "cgroup")],
                     cases[[name]]$expected, label = name)
    unlink(root, recursive = TRUE)
  }
})

test_that("the option vantrel.memory_limit is checked and counts as a limit", {
  old <- options(vantrel.memory_limit = 1e7)
  on.exit(options(old))
  # the sample and a few chunks of 65536 values
  expect_error(vn_maxquad(diag(3), B = 2e6, seed = 1),
               paste0("^the sample of maxima of B = 2000000 values would need 18.6 MB of memory, ",
                      "more than the 10 MB left under the limit of options\\(vantrel.memory_limit\\); ",
                      "ask for a smaller B$"))
  expect_error(vn_table_null(occupationalStatus, B = 2e6, seed = 1, method = "shuffle"),
               "null sample of B = 2000000 values would need [0-9.]+ MB.*vantrel.memory_limit")
  expect_length(vn_maxquad(diag(3), B = 1e4, seed = 1), 1e4)
  for (bad in list("1e9", NA, NA_real_, -1, 0, c(1e9, 2e9), list(1e9))) {
    options(vantrel.memory_limit = bad)
    expect_error(vn_maxquad(diag(3), B = 10, seed = 1),
                 "^option 'vantrel.memory_limit' must be a single positive number of bytes, not ",
                 label = deparse(bad))
  }
  options(vantrel.memory_limit = NULL)
  expect_length(vn_maxquad(diag(3), B = 10, seed = 1), 10)
})

test_that("under ulimit -v a kept sample that cannot fit stops at once", {
  skip_on_os(c("windows", "mac", "solaris"))
  skip_if(Sys.which("bash") == "", "needs bash for ulimit")
  # a preloaded sanitizer runtime cannot reserve its shadow memory under ulimit -v
  skip_if(nzchar(Sys.getenv("LD_PRELOAD")), "a library is preloaded (sanitizer)")
  # 1.5 GB of address space, of which R takes a part: the 2.4 GB sample cannot fit
  started <- tryCatch(in_child_r("TRUE", threads = 1, timeout = 120, address_space = 1500000),
                      error = function(e) FALSE)
  skip_if_not(isTRUE(started), "a child R cannot start under ulimit -v here")
  out <- in_child_r(paste(
    "small <- vn_maxquad(diag(3), B = 1e4, seed = 1)",
    "msg <- tryCatch({ vn_maxquad(diag(3), B = 3e8, seed = 1); 'no error' },",
    "                error = function(e) conditionMessage(e))",
    "list(length(small), msg)", sep = "\n"), threads = 2, timeout = 600, address_space = 1500000)
  expect_identical(out[[1]], 10000L)
  expect_match(out[[2]], paste0("^the sample of maxima of B = 300000000 values would need 2.4 GB of ",
                                "memory, more than the 1.[0-9]+ GB left under this process's ",
                                "address-space limit \\(ulimit -v\\); ask for a smaller B$"))
})
