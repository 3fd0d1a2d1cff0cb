# Independent counts for the tests of the table count.

# Number of tables with allele counts m, as the coefficient of
# x1^m1 ... xk^mk in prod_i 1/(1 - xi^2) * prod_{i>j} 1/(1 - xi xj): each
# homozygote a_ii takes two copies of allele i, each heterozygote a_ij one
# of i and one of j. Dividing by (1 - x^v) is a running sum along v.
gf_count <- function(m) {
  d <- as.integer(m) + 1L
  k <- length(d)
  coef <- array(0, d)
  coef[1] <- 1
  divide <- function(i, j) {
    perm <- unique(c(i, j, seq_len(k)))
    b <- aperm(coef, perm)
    if (i == j) {
      dim(b) <- c(d[i], length(b) / d[i])
      for (v in seq_len(d[i] - 2L) + 2L) b[v, ] <- b[v, ] + b[v - 2L, ]
    } else {
      dim(b) <- c(d[i], d[j], length(b) / (d[i] * d[j]))
      for (v in seq_len(d[i] - 1L) + 1L)
        b[v, -1, ] <- b[v, -1, ] + b[v - 1L, -d[j], ]
    }
    dim(b) <- d[perm]
    coef <<- aperm(b, order(perm))
  }
  for (i in seq_len(k)) for (j in seq_len(i))
    if (d[i] > 1L && d[j] > 1L) divide(i, j)
  coef[length(coef)]
}

# The counting recursion as a plain R program with its memo searched entry
# by entry, starting from `start` tables and with no limits:
# list(count, keys, subCounts), the memo in the order it was stored. Keys
# are exact while k (m1 + 1) ... (mk + 1) stays below 2^53.
ref_memo <- function(m, start = 0, size = 2000) {
  k <- length(m)
  radix <- cumprod(m + 1)
  total <- start
  keys <- numeric(0)
  subs <- numeric(0)
  homozygote <- function(i, r) {
    s <- r[i] - sum(r[seq_len(i - 1)])
    lo <- if (s >= 2) s %/% 2 else 0
    if (lo > r[i] %/% 2) return(invisible())
    for (a in lo:(r[i] %/% 2)) {
      v <- r
      v[i] <- r[i] - 2 * a
      heterozygote(i, i - 1, v)
    }
  }
  heterozygote <- function(i, j, r) {
    lo <- max(0, r[i] - sum(r[seq_len(j - 1)]))
    hi <- min(r[i], r[j])
    if (lo > hi) return(invisible())
    for (x in lo:hi) {
      v <- r
      v[i] <- v[i] - x
      v[j] <- v[j] - x
      if (j >= 3) {
        heterozygote(i, j - 1, v)
      } else if (i >= 4) {
        v[1] <- v[1] - v[i]
        v[i] <- 0
        key <- v[1] + sum(v[-1] * radix[-k]) + (i - 1) * radix[k]
        e <- match(key, keys)
        if (!is.na(e)) {
          total <<- subs[e] + total
        } else {
          before <- total
          homozygote(i - 1, v)
          if (length(keys) < size) {
            keys <<- c(keys, key)
            subs <<- c(subs, total - before)
          }
        }
      } else {
        total <<- total + (min(r[1] - (r[3] - x), r[2] - x) %/% 2 + 1)
      }
    }
  }
  homozygote(k, m)
  list(count = total, keys = keys, subCounts = subs)
}
