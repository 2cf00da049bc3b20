# Argument checks shared by the exported functions. Every check runs in R
# before any compiled routine is called and stops with a message that names
# the argument at fault.

# The largest count, length or index that the compiled routines' 32-bit
# integers hold. C++ twin: mc_int32_limit in src/mc/limits.h.
int_max <- .Machine$integer.max

fail <- function(...) stop(..., call. = FALSE)

is_whole <- function(x) all(is.finite(x) & x == round(x))

# A single whole number in [lower, upper], returned as an integer.
check_count <- function(x, name, lower, upper = int_max) {
  ok <- is.numeric(x) && length(x) == 1L && !is.na(x) && is_whole(x) &&
    x >= lower && x <= upper
  if (!ok) {
    if (upper >= int_max) {
      fail(sprintf("'%s' must be a whole number of at least %d", name, lower))
    }
    fail(sprintf("'%s' must be a whole number between %d and %d", name, lower, upper))
  }
  as.integer(x)
}

# The largest number of replicates: counts pooled over chunks are held in
# doubles, which count exactly up to 2^53.
max_B <- 2^53

# B as an integer when it fits R's integers, as a whole double beyond that;
# runs longer than 2^31 - 1 replicates are split into chunks (R/chunks.R).
# With `auto` (a test), B = "auto" or vn_auto_B() gives the stopping rule.
check_B <- function(B, name = "B", auto = FALSE) {
  if (identical(B, "auto") || is_auto_B(B)) {
    if (!auto) {
      fail(sprintf(paste0("'%s' must be a whole number here: B = \"auto\" stops a test once ",
                          "its p-value is clearly on one side of alpha, and a null sample has ",
                          "no p-value"), name))
    }
    return(if (is_auto_B(B)) B else vn_auto_B())
  }
  ok <- is.numeric(B) && length(B) == 1L && !is.na(B) && is_whole(B) && B >= 1
  if (!ok) {
    fail(sprintf("'%s' must be a whole number of at least 1%s", name,
                 if (auto) " or \"auto\"" else ""))
  }
  if (B > max_B) {
    fail(sprintf("'%s' must be at most 2^53 = %.0f, the largest count held exactly", name, max_B))
  }
  if (B <= int_max) as.integer(B) else as.double(B)
}

# The user's seed. With seed = NULL one is drawn from R's own generator, so
# set.seed() makes the whole call reproducible. Results keep this seed; the
# compiled routines get routine_seed() of it.
resolve_seed <- function(seed) {
  if (is.null(seed)) {
    # Uniform over [-(2^31 - 1), 2^31 - 1], the range of R's integers.
    return(as.integer(sample.int(4294967295, 1L) - 2147483648))
  }
  ok <- is.numeric(seed) && length(seed) == 1L && !is.na(seed) && is_whole(seed) &&
    abs(seed) <= int_max
  if (!ok) {
    fail("'seed' must be NULL or a whole number between -2147483647 and 2147483647")
  }
  as.integer(seed)
}

# Seed mixing. The compiled routines start replicate r's stream from
# ((r + 1) * gamma) XOR seed: for seeds with few set bits (0, 1, -1, 42, ...)
# replicate r + d then replays replicate r shifted by d draws. The routines
# therefore never see the user's seed itself but
#
#   routine_seed(seed, chunk) = walk(fmix32(((seed + chunk * 0x9e3779b9) mod 2^32)
#                                           XOR 0x6a09e667))
#
# where the seed is read as an unsigned 32-bit number, fmix32 is the 32-bit
# finalizer of MurmurHash3 (x ^= x >> 16; x *= 0x85ebca6b; x ^= x >> 13;
# x *= 0xc2b2ae35; x ^= x >> 16, all modulo 2^32) and the result is read back as
# a signed 32-bit number. 0x80000000 is not an R integer (it is NA) and no
# user seed, so walk() sends the one value that the mixing maps there to the
# image of 0x80000000 instead.
# Every step is a bijection of the 32-bit integers, so chunk 0 maps the seeds
# R accepts one to one onto themselves; the constant keeps 0 from mapping to 0.
# Chunk k of a long run (R/chunks.R) steps the seed by k times the golden
# ratio constant before mixing. Vectorised over seed and chunk.
routine_seed <- function(seed, chunk = 0) {
  # chunk * 0x9e3779b9 exactly modulo 2^32, also for chunks whose product
  # passes 2^53 (chunk indices are whole doubles below 2^53)
  u <- (as.double(seed) %% 2^32 + mul32(as.double(chunk) %% 2^32, 2654435769)) %% 2^32
  v <- fmix32(xor32(u, 1779033703))
  v[v == 2^31] <- seed_of_int_min
  as.integer(v - (v >= 2^31) * 2^32)
}

# Exact 32-bit operations on whole doubles in [0, 2^32).
xor32 <- function(a, b) {
  hi <- bitwXor(as.integer(a %/% 65536), as.integer(b %/% 65536))
  lo <- bitwXor(as.integer(a %% 65536), as.integer(b %% 65536))
  hi * 65536 + lo
}

# (a * b) mod 2^32 without rounding: every partial product stays below 2^53.
mul32 <- function(a, b) {
  a_hi <- a %/% 65536
  a_lo <- a %% 65536
  (a_lo * b + ((a_hi * (b %% 65536)) %% 65536) * 65536) %% 2^32
}

fmix32 <- function(x) {
  x <- xor32(x, x %/% 65536)
  x <- mul32(x, 2246822507)
  x <- xor32(x, x %/% 8192)
  x <- mul32(x, 3266489909)
  xor32(x, x %/% 65536)
}

# What walk() in routine_seed() sends the value 0x80000000 to.
seed_of_int_min <- fmix32(xor32(2^31, 1779033703))

# Bytes as text for messages.
format_bytes <- function(bytes) {
  units <- c("bytes", "kB", "MB", "GB", "TB", "PB", "EB")
  k <- max(0L, min(length(units) - 1L, floor(log(max(bytes, 1), 1000))))
  sprintf("%.3g %s", bytes / 1000^k, units[k + 1L])
}

# Memory that this process can still take, in bytes, by limit (Inf where a
# limit cannot be read; Linux has them all):
#   option         options(vantrel.memory_limit = bytes);
#   available      what the system reports as available (MemAvailable);
#   address_space  the process's address-space limit (ulimit -v) less what
#                  it already maps (VmSize);
#   cgroup         the memory limit of its control group, as a container
#                  sets it, less what the group already uses, at every level
#                  up to the root of the hierarchy (cgroup v2 and v1).
# `proc` is the proc file system; tests point it at a copy. A request of
# `bytes` below 64 MB is held against the option alone: R itself needs more
# than that to run, and reading the limits takes milliseconds, more than
# many whole tests.
memory_limits <- function(proc = "/proc", bytes = Inf) {
  if (bytes < 2^26) return(c(option = memory_limit_option()))
  self <- file.path(proc, "self")
  c(option = memory_limit_option(),
    available = meminfo_bytes(read_text(file.path(proc, "meminfo")), "MemAvailable"),
    address_space = address_space_left(read_text(file.path(self, "limits")),
                                       read_text(file.path(self, "status"))),
    cgroup = cgroup_memory_left(read_text(file.path(self, "cgroup")),
                                read_text(file.path(self, "mountinfo"))))
}

memory_limit_names <- c(option = "the limit of options(vantrel.memory_limit)",
                        available = "the memory available on this machine",
                        address_space = "this process's address-space limit (ulimit -v)",
                        cgroup = "the memory limit of its control group (container)")

# The lines of a text file; none when it cannot be read.
# Warnings are muffled, not caught: catching the warning of a file that
# cannot be opened would leave its connection open.
read_text <- function(path) {
  if (!file.exists(path)) return(character(0))
  tryCatch(suppressWarnings(readLines(path, warn = FALSE)), error = function(e) character(0))
}

# A number read from a file of the proc or cgroup file systems, Inf when it is
# missing or "max" / "unlimited".
limit_number <- function(x) {
  x <- suppressWarnings(as.double(x[1L]))
  if (length(x) == 1L && !is.na(x)) x else Inf
}

# The bytes of the "Name: value kB" line of /proc/meminfo or /proc/self/status.
meminfo_bytes <- function(lines, name) {
  line <- grep(sprintf("^%s:", name), lines, value = TRUE)
  if (length(line) != 1L) return(Inf)
  limit_number(gsub("[^0-9]", "", line)) * 1024
}

# The soft "Max address space" of /proc/self/limits less VmSize of
# /proc/self/status.
address_space_left <- function(limits, status) {
  line <- grep("^Max address space", limits, value = TRUE)
  if (length(line) != 1L) return(Inf)
  soft <- limit_number(strsplit(trimws(sub("^Max address space", "", line)), "[[:space:]]+")[[1L]])
  if (!is.finite(soft)) return(Inf)
  used <- meminfo_bytes(status, "VmSize")
  soft - if (is.finite(used)) used else 0
}

# The memory that the process's control groups leave it: for each cgroup
# hierarchy that holds the memory controller (the unified v2 one, or v1's
# "memory"), the smallest of limit - usage over the group's directory and its
# parents up to the mount point. Usage leaves out inactive file pages, which
# the kernel reclaims before it refuses memory.
cgroup_memory_left <- function(cgroup, mountinfo) {
  left <- Inf
  for (line in cgroup) {
    parts <- regmatches(line, regexec("^([0-9]+):([^:]*):(.*)$", line))[[1L]]
    if (length(parts) != 4L) next
    v2 <- parts[2L] == "0" && parts[3L] == ""
    if (!v2 && !"memory" %in% strsplit(parts[3L], ",")[[1L]]) next
    mount <- cgroup_mount(mountinfo, v2)
    if (is.null(mount)) next
    path <- parts[4L]
    if (mount$root != "/" && startsWith(path, mount$root)) {
      path <- substring(path, nchar(mount$root) + 1L)
    } else if (mount$root != "/") {
      path <- ""
    }
    dir <- file.path(mount$point, sub("^/+", "", path))
    repeat {
      left <- min(left, if (v2) {
        cgroup_left(dir, "memory.max", "memory.current", "inactive_file")
      } else {
        cgroup_left(dir, "memory.limit_in_bytes", "memory.usage_in_bytes", "total_inactive_file")
      })
      if (normalizePath(dir, mustWork = FALSE) == normalizePath(mount$point, mustWork = FALSE) ||
          dirname(dir) == dir) break
      dir <- dirname(dir)
    }
  }
  left
}

cgroup_left <- function(dir, limit_file, usage_file, inactive_name) {
  limit <- limit_number(read_text(file.path(dir, limit_file)))
  if (!is.finite(limit)) return(Inf)
  usage <- limit_number(read_text(file.path(dir, usage_file)))
  if (!is.finite(usage)) usage <- 0
  stat <- strsplit(read_text(file.path(dir, "memory.stat")), " ")
  inactive <- unlist(lapply(stat, function(f) if (f[1L] == inactive_name) limit_number(f[2L])))
  if (length(inactive) == 1L && is.finite(inactive)) usage <- max(0, usage - inactive)
  limit - usage
}

# Mount point and root of the cgroup hierarchy (v2, or v1 with the memory
# controller) from /proc/self/mountinfo: "id parent dev root point options
# ... - type source super-options".
cgroup_mount <- function(mountinfo, v2) {
  for (line in mountinfo) {
    f <- strsplit(line, " ", fixed = TRUE)[[1L]]
    dash <- match("-", f)
    if (is.na(dash) || dash < 6L || length(f) < dash + 3L) next
    ok <- if (v2) f[dash + 1L] == "cgroup2" else
      f[dash + 1L] == "cgroup" && "memory" %in% strsplit(f[dash + 3L], ",")[[1L]]
    if (ok) return(list(root = f[4L], point = f[5L]))
  }
  NULL
}

# An option that holds a count, such as mc.cores: a single whole number of
# at least 1, `default` when the option is unset (NULL: unset is allowed).
option_count <- function(name, default) {
  x <- getOption(name, default)
  # unset, with no default
  if (is.null(x)) return(NULL)
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || !is_whole(x) || x < 1 || x > int_max) {
    fail(sprintf("option '%s' must be %s, not %s", name,
                 if (is.null(default)) "NULL or a whole number of at least 1" else
                   "a single whole number of at least 1", arg_text(x)))
  }
  as.integer(x)
}

# The option vantrel.memory_limit: bytes, a single positive number.
memory_limit_option <- function() {
  limit <- getOption("vantrel.memory_limit")
  if (is.null(limit)) return(Inf)
  if (!is.numeric(limit) || length(limit) != 1L || is.na(limit) || !(limit > 0)) {
    fail(sprintf("option 'vantrel.memory_limit' must be a single positive number of bytes, not %s",
                 arg_text(limit)))
  }
  as.double(limit)
}

# Stops up front when a call whose memory grows with B would not fit: `bytes`
# is the most it holds at once.
check_memory <- function(bytes, what, advice) {
  limits <- memory_limits(bytes = bytes)
  avail <- min(limits)
  if (bytes > avail) {
    fail(sprintf("%s would need %s of memory, more than the %s left under %s; %s",
                 what, format_bytes(bytes), format_bytes(max(0, avail)),
                 memory_limit_names[[names(limits)[which.min(limits)]]], advice))
  }
  invisible(bytes)
}

check_no_missing <- function(x, name) {
  if (anyNA(x)) fail(sprintf("'%s' must not contain missing values", name))
}

# A numeric vector of finite values of the given length.
check_scores <- function(scores, n, name, what) {
  if (!is.numeric(scores) || length(scores) != n) {
    fail(sprintf("'%s' must be a numeric vector with one score per %s (%d)", name, what, n))
  }
  check_no_missing(scores, name)
  if (!all(is.finite(scores))) fail(sprintf("'%s' must contain only finite values", name))
  as.double(scores)
}

# A two-way table of counts as a numeric matrix, checked: at least two rows and
# two columns, non-negative whole counts, a total that fits the compiled
# routines' 32-bit counters.
check_count_matrix <- function(x, name) {
  if (is.data.frame(x)) x <- as.matrix(x)
  if (!is.matrix(x) || length(dim(x)) != 2L) {
    fail(sprintf("'%s' must be a two-way table or matrix of counts", name))
  }
  check_count_cells(x, name)
  if (sum(as.double(x)) > int_max) {
    fail(sprintf("the counts of '%s' must add up to at most %d", name, int_max))
  }
  storage.mode(x) <- "integer"
  x
}

# The counts of a two- or three-way table: non-negative whole numbers, at
# least two rows and two columns, no more cells per table than the compiled
# routines' 32-bit counts hold.
check_count_cells <- function(x, name) {
  if (!(is.numeric(x) || is.logical(x))) {
    fail(sprintf("'%s' must contain non-negative whole counts", name))
  }
  check_no_missing(x, name)
  if (!is_whole(x) || any(x < 0)) {
    fail(sprintf("'%s' must contain non-negative whole counts", name))
  }
  d <- dim(x)
  if (d[1] < 2L || d[2] < 2L) fail(sprintf("'%s' must have at least 2 rows and 2 columns", name))
  if (as.double(d[1]) * d[2] > int_max) fail(sprintf("'%s' has too many cells", name))
}

# Level codes of a grouping as 0-based integers in the order of the factor's
# levels. Non-factors become factors with sorted levels.
as_factor <- function(x, name, n) {
  if (is.null(x)) fail(sprintf("'%s' must be given", name))
  if (is.list(x)) fail(sprintf("'%s' must be a factor or a vector", name))
  if (length(x) != n) {
    fail(sprintf("'%s' must have one value per observation (%d), not %d", name, n, length(x)))
  }
  check_no_missing(x, name)
  if (!is.factor(x)) x <- factor(x)
  x
}

factor_codes <- function(f) as.integer(f) - 1L

# The grouping of the relabelling tests: unused levels are dropped (an empty
# group adds nothing to any statistic), and at least two groups must remain.
check_group <- function(group, n, max_groups = int_max) {
  group <- droplevels(as_factor(group, "group", n))
  g <- nlevels(group)
  if (g < 2L) fail("'group' must have at least 2 levels with observations")
  if (g > max_groups) {
    fail(sprintf("'group' must have at most %d levels with observations, not %d", max_groups, g))
  }
  group
}

# Cluster identifiers: every cluster must hold an observation and lie within
# one group, since relabelling gives all observations of a cluster one group:
# the observed grouping must be one of the relabellings. within_clusters:
# for designs whose clusters hold every group (paired, matched), the test
# that compares the groups within clusters, if there is one.
check_cluster <- function(cluster, group, n, within_clusters = NULL) {
  if (is.null(cluster)) return(list(ids = integer(n), n = 0L))
  cluster <- as_factor(cluster, "cluster", n)
  empty <- levels(cluster)[tabulate(cluster, nlevels(cluster)) == 0L]
  if (length(empty) > 0L) {
    fail(sprintf("'cluster' has levels without observations (%s); drop them with droplevels()",
                 first_few(empty)))
  }
  if (nlevels(cluster) == 1L) {
    fail(paste0("'cluster': relabelling whole clusters cannot change anything: one cluster ",
                "holds every observation, so every replicate gives the same grouping and the ",
                "p-value would not depend on the data; use clusters that lie within groups"))
  }
  groups_per_cluster <- tapply(as.integer(group), cluster, function(g) length(unique(g)))
  if (all(groups_per_cluster == nlevels(group))) {
    fail(sprintf(paste0("'cluster': every cluster holds observations of every group, as in a ",
                        "paired or matched design; relabelling whole clusters cannot test a ",
                        "design whose clusters hold every group, since the observed grouping, ",
                        "which splits every cluster, is not among the relabellings%s"),
                 if (is.null(within_clusters)) "" else paste0("; ", within_clusters)))
  }
  mixed <- names(groups_per_cluster)[groups_per_cluster > 1L]
  if (length(mixed) > 0L) {
    fail(sprintf(paste0("'cluster': %d cluster(s) hold observations of different groups (%s); ",
                        "relabelling moves whole clusters from group to group, so the observed ",
                        "grouping, which splits these clusters, is not among the relabellings ",
                        "and the p-value would have no meaning; use clusters that lie within ",
                        "groups"), length(mixed), first_few(mixed)))
  }
  list(ids = factor_codes(cluster), n = nlevels(cluster))
}

# Argument text for data.name, like the tests of package stats, cut to one
# line of at most `width` characters: a value passed in place of an
# expression (as by do.call) is deparsed only as far as its first line.
arg_text <- function(expr, width = 60L) {
  # a name deparses to itself (without backticks), NULL to "NULL"
  text <- if (is.symbol(expr)) as.character(expr) else if (is.null(expr)) "NULL" else
    paste(trimws(deparse(expr, width.cutoff = 500L, nlines = 2L)), collapse = " ")
  if (nchar(text) > width) text <- paste0(substr(text, 1L, width - 3L), "...")
  text
}

# Up to five names, for messages.
first_few <- function(x) {
  shown <- paste(x[seq_len(min(5L, length(x)))], collapse = ", ")
  if (length(x) > 5L) paste0(shown, ", ...") else shown
}

# One of the choices in the default of argument `name` of the calling
# function, like match.arg() but with a message that names the argument.
match_choice <- function(arg, name) {
  choices <- eval(formals(sys.function(sys.parent()))[[name]])
  if (identical(arg, choices)) return(choices[1L])
  if (!is.character(arg) || length(arg) != 1L || is.na(arg) ||
      is.na(i <- pmatch(arg, choices))) {
    fail(sprintf("'%s' must be one of %s", name,
                 paste0("\"", choices, "\"", collapse = ", ")))
  }
  choices[i]
}
