# Plain reference computations, written from the definitions and sharing no
# code with the library.

# Every genotype table with allele counts m, as k by k matrices with the
# counts on and below the diagonal. Rows are filled from allele k down; in
# row i all cells but a[i, 1] are chosen freely and a[i, 1] takes the rest.
ref_tables <- function(m) {
  k <- length(m)
  out <- list()
  fill <- function(a, r, i, j) {
    if (i == 1) {
      if (r[1] %% 2 == 0) {
        a[1, 1] <- r[1] / 2
        out[[length(out) + 1]] <<- a
      }
      return(invisible())
    }
    if (j == 1) {
      rest <- r[i]
      if (rest <= r[1]) {
        a[i, 1] <- rest
        r[1] <- r[1] - rest
        r[i] <- 0
        fill(a, r, i - 1, i - 1)
      }
      return(invisible())
    }
    top <- if (i == j) r[i] %/% 2 else min(r[i], r[j])
    for (x in 0:top) {
      b <- a
      s <- r
      b[i, j] <- x
      if (i == j) s[i] <- s[i] - 2 * x else {
        s[i] <- s[i] - x
        s[j] <- s[j] - x
      }
      fill(b, s, i, j - 1)
    }
  }
  fill(matrix(0, k, k), m, k, k)
  out
}

# LLR, Prob, U and X2 of table a (lower triangle) with allele counts m.
ref_stats <- function(a, m) {
  k <- length(m)
  S <- sum(m)
  n <- S / 2
  p <- m / S
  e <- outer(p, p) * 2 * n
  diag(e) <- n * p^2
  cells <- lower.tri(a, diag = TRUE)
  h <- sum(diag(a))
  ln_prob <- lfactorial(n) + sum(lfactorial(m)) + (n - h) * log(2) -
    lfactorial(2 * n) - sum(lfactorial(a[cells]))
  pos <- cells & a > 0
  c(LLR = sum(a[pos] * log(e[pos] / a[pos])),
    Prob = exp(ln_prob),
    U = 2 * n * sum(diag(a) / m) - n,
    X2 = sum((a[cells] - e[cells])^2 / e[cells]))
}

# Exact P values of the observed statistics by enumerating every table:
# LLR and Prob count tables at or below the observed value, X2 at or above
# it, U on the side of the observed sign; ties within the library's
# rounding allowance count.
ref_test <- function(m, obs) {
  tabs <- ref_tables(m)
  st <- vapply(tabs, ref_stats, numeric(4), m = m)
  tie <- Zygotab:::library_limits()
  slack <- (1 - tie$tieFactor) * abs(obs) + tie$tieSlack
  prob <- st["Prob", ]
  u_side <- if (obs[3] < -tie$tieSlack) st["U", ] <= obs[3] + slack[3] else
    st["U", ] >= obs[3] - slack[3]
  list(p = c(sum(prob[st["LLR", ] <= obs[1] + slack[1]]),
             sum(prob[prob <= obs[2] + slack[2]]),
             sum(prob[u_side]),
             sum(prob[st["X2", ] >= obs[4] - slack[4]])),
       count = length(tabs), stats = st)
}

# A random sample of n individuals in which all k alleles occur, with its
# alleles renumbered largest count first: list(m, table, obs).
random_sample <- function(k, n) {
  repeat {
    freq <- rgamma(k, 1)
    g <- matrix(sample.int(k, 2 * n, replace = TRUE, prob = freq), ncol = 2)
    m <- tabulate(g, k)
    if (all(m > 0)) break
  }
  ord <- order(m, decreasing = TRUE)
  rank <- match(seq_len(k), ord)
  g <- matrix(rank[g], ncol = 2)
  a <- matrix(0, k, k)
  for (r in seq_len(n)) {
    i <- max(g[r, ])
    j <- min(g[r, ])
    a[i, j] <- a[i, j] + 1
  }
  m <- m[ord]
  list(m = as.integer(m), table = a, obs = unname(ref_stats(a, m)))
}
