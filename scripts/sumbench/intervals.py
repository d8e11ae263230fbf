"""Intervals from a few independent values: Student's t quantile, the
interval of a mean, and the ratio of two builds from paired blocks of
rounds."""
import math
import statistics

# Steps of the integral of the t density: the quantiles agree with the
# tables to four decimals.
DENSITY_STEPS = 4000
QUANTILE_BISECTIONS = 60
QUANTILE_CEILING = 1000.0


def t_cdf_above_zero(x, df):
    """P(0 <= T <= x) for Student's t with `df` degrees of freedom (x >= 0),
    by Simpson's rule on its density."""
    log_scale = math.lgamma((df + 1) / 2) - math.lgamma(df / 2) - 0.5 * math.log(df * math.pi)

    def density(t):
        return math.exp(log_scale - (df + 1) / 2 * math.log1p(t * t / df))
    step = x / DENSITY_STEPS
    total = density(0) + density(x)
    for i in range(1, DENSITY_STEPS):
        total += (4 if i % 2 else 2) * density(i * step)
    return total * step / 3


def t_quantile(probability, df):
    """The t value below which `probability` (0.5 to 1) of Student's t with
    `df` degrees of freedom lies."""
    if not 0.5 <= probability < 1 or df < 1:
        raise ValueError(f"no t quantile for p = {probability}, df = {df}")
    wanted = probability - 0.5
    low, high = 0.0, QUANTILE_CEILING
    for _ in range(QUANTILE_BISECTIONS):
        middle = (low + high) / 2
        if t_cdf_above_zero(middle, df) < wanted:
            low = middle
        else:
            high = middle
    return (low + high) / 2


def two_sided(confidence, lines=1):
    """The one-sided probability of a two-sided interval at `confidence`,
    held by `lines` intervals together (Bonferroni)."""
    return 1 - (1 - confidence) / (2 * lines)


def mean_interval(values, confidence=0.95):
    """(mean, [low, high]) of independent values; the interval is None with
    fewer than two."""
    mean = statistics.fmean(values)
    if len(values) < 2:
        return mean, None
    half = t_quantile(two_sided(confidence), len(values) - 1) * \
        statistics.stdev(values) / math.sqrt(len(values))
    return mean, [mean - half, mean + half]


def paired_ratio(blocks, confidence=0.95, lines=1):
    """The ratio new / old from blocks of rounds (each block a pair of lists,
    old values and new values, taken side by side in time) and its interval
    at `confidence` for `lines` lines together: the mean of the blocks' log
    ratios with Student's t over the blocks. None where a block has a value
    at or below zero or there are fewer than two blocks."""
    logs = []
    for old, new in blocks:
        old_mean, new_mean = statistics.fmean(old), statistics.fmean(new)
        if old_mean <= 0 or new_mean <= 0:
            return None
        logs.append(math.log(new_mean / old_mean))
    if len(logs) < 2:
        return None
    mean = statistics.fmean(logs)
    half = t_quantile(two_sided(confidence, lines), len(logs) - 1) * \
        statistics.stdev(logs) / math.sqrt(len(logs))
    return math.exp(mean), [math.exp(mean - half), math.exp(mean + half)]


def verdict(interval):
    """slower where the whole interval of new / old lies above 1, faster
    where below, else same."""
    low, high = interval
    return "slower" if low > 1 else "faster" if high < 1 else "same"


# Two levels where the runs split into groups of at least this share each
# whose means lie further apart than LEVEL_SEPARATION times their pooled
# standard deviation.
LEVEL_MIN_SHARE = 0.2
LEVEL_SEPARATION = 4.0


def levels(values):
    """The levels the values fall into: [{"cycles", "share"}], one level, or
    two where they split at their widest gap into two groups of at least
    LEVEL_MIN_SHARE each, lying apart by more than LEVEL_SEPARATION times
    their spread within."""
    ordered = sorted(values)
    whole = [{"cycles": statistics.fmean(ordered), "share": 1.0}]
    least = math.ceil(LEVEL_MIN_SHARE * len(ordered))
    if least < 2 or len(ordered) < 2 * least:
        return whole
    cut = max(range(least, len(ordered) - least + 1),
              key=lambda i: ordered[i] - ordered[i - 1])
    low, high = ordered[:cut], ordered[cut:]
    pooled = math.sqrt(((len(low) - 1) * statistics.variance(low) +
                        (len(high) - 1) * statistics.variance(high)) / (len(ordered) - 2))
    if statistics.fmean(high) - statistics.fmean(low) <= LEVEL_SEPARATION * pooled:
        return whole
    return [{"cycles": statistics.fmean(group), "share": len(group) / len(ordered)}
            for group in (low, high)]
