"""Intervals from a few independent values: Student's t quantile, the
interval of a mean, the ratio of two builds from paired blocks of rounds,
and the levels two builds' runs fall into, cut once for both. Every
interval holds at the confidence it is given: the latency view's (its
JSON's "rules"), which nothing here sets. The t quantile and the quantile
are defined as the view's are, and checked against the same table of cases
(tests/interval-math-cases.txt)."""
import functools
import math
import statistics

from sumbench.rules import LEVEL_MIN_RUNS_EACH, TRIM_SHARE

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


# A sitting asks for the same few quantiles over and over (one for each
# line's interval, at the same degrees of freedom): each is computed once.
@functools.lru_cache(maxsize=None)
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


def mean_interval(values, confidence):
    """(mean, [low, high]) of independent values; the interval is None with
    fewer than two."""
    mean = statistics.fmean(values)
    if len(values) < 2:
        return mean, None
    half = t_quantile(two_sided(confidence), len(values) - 1) * \
        statistics.stdev(values) / math.sqrt(len(values))
    return mean, [mean - half, mean + half]


def rounded_mean_interval(values, confidence, digits=3):
    """mean_interval, each figure rounded to `digits` decimals."""
    mean, interval = mean_interval(values, confidence)
    return round(mean, digits), [round(v, digits) for v in interval] if interval else None


def trimmed_mean_interval(values, probability):
    """(trimmed mean, half width) of independent values, TRIM_SHARE trimmed
    from each end: the half width is Student's t (n - 2g - 1 degrees of
    freedom) times the winsorised standard deviation over (1 - 2g/n) sqrt(n),
    g the count trimmed from each end. With fewer than 5 values nothing is
    trimmed: the mean and Student's interval."""
    ordered = sorted(values)
    count = len(ordered)
    trim = math.floor(TRIM_SHARE * count)
    kept = ordered[trim:count - trim]
    winsorised = [kept[0]] * trim + kept + [kept[-1]] * trim
    error = statistics.stdev(winsorised) / ((1 - 2 * trim / count) * math.sqrt(count))
    return statistics.fmean(kept), t_quantile(probability, count - 2 * trim - 1) * error


def paired_ratio(blocks, confidence, lines=1):
    """The ratio new / old from blocks of rounds (each block a pair of lists,
    old values and new values, in the order each build ran them) and its
    interval at `confidence` for `lines` lines together: the trimmed mean of
    the log ratios of the pairs side by side, each block's first old value
    with its first new one, its second with its second. Where a block runs
    old, new, new, old or new, old, old, new, each pair is two runs next to
    each other in time, sharing the host's moment, and a drift over the block
    falls on its two pairs with opposite signs. None where a value is at or
    below zero or there are fewer than two pairs."""
    logs = []
    for old, new in blocks:
        for old_value, new_value in zip(old, new):
            if old_value <= 0 or new_value <= 0:
                return None
            logs.append(math.log(new_value / old_value))
    if len(logs) < 2:
        return None
    mean, half = trimmed_mean_interval(logs, two_sided(confidence, lines))
    return math.exp(mean), [math.exp(mean - half), math.exp(mean + half)]


def over_placements(ratio, interval, old, new, confidence, lines=1):
    """The ratio new / old joined to the same placements of both builds:
    `old` and `new` each one list a run, of that run's cycles at every
    placement (None where it read none). Each placement's ratio is of its
    mean cycles over each build's runs; the interval keeps the ratio and
    widens its half-width (of the logs) by Student's over the placements'
    log ratios, at `confidence` for `lines` lines together, so that a
    verdict holds beyond where the code sat. (ratio, interval, the
    placements' ratios, each build's spread), or None where the runs give
    fewer than two placements read by both."""
    def means(runs):
        count = min((len(run) for run in runs), default=0)
        found = []
        for p in range(count):
            values = [run[p] for run in runs]
            found.append(statistics.fmean(values) if all(
                v is not None and v > 0 for v in values) else None)
        return found
    old_means, new_means = means(old), means(new)
    both = [(o, n) for o, n in zip(old_means, new_means) if o is not None and n is not None]
    if len(both) < 2 or interval is None:
        return None
    logs = [math.log(n / o) for o, n in both]
    spread = t_quantile(two_sided(confidence, lines), len(logs) - 1) * \
        statistics.stdev(logs) / math.sqrt(len(logs))
    own = (math.log(interval[1]) - math.log(interval[0])) / 2
    half = math.sqrt(own ** 2 + spread ** 2)
    centre = math.log(ratio)

    def spread_of(values):
        read = [v for v in values if v is not None]
        return max(read) / min(read) - 1 if len(read) > 1 else 0.0
    return (ratio, [math.exp(centre - half), math.exp(centre + half)],
            [None if o is None or n is None else n / o for o, n in zip(old_means, new_means)],
            {"old": spread_of(old_means), "new": spread_of(new_means)})


# Where the runs' levels are cut once for both builds, the new runs are taken
# back by the scale that parts the pooled runs best: the paired ratio, or the
# ratio of the builds' values at one of these quantiles. The paired ratio
# mixes the levels where a change moves their shares; a quantile that lies in
# one level in both builds does not.
LEVEL_SCALE_QUANTILES = (0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9)


def quantile(ordered, fraction):
    """The `fraction` quantile of sorted values, interpolated between the
    neighbours it falls between (at fraction times one less than the
    count)."""
    at = fraction * (len(ordered) - 1)
    below = math.floor(at)
    above = min(below + 1, len(ordered) - 1)
    return ordered[below] + (at - below) * (ordered[above] - ordered[below])


def like_levels(old, new, ratio, split, lines, confidence):
    """The levels two builds' runs fall into, found once for both: the new
    runs are taken back by a scale (the ratio new / old, or one that parts
    the pooled runs better: LEVEL_SCALE_QUANTILES), so that a change moves
    no run across the cut, and each level holds runs of both builds. None
    where the runs hold one level; else {"cut",
    "old", "new", "shares_differ"}, each side a list (lower level, upper
    level) of {"cycles", "share"} in the side's own cycles, the cut in old's.
    The shares differ where a two-proportion test over the runs at the upper
    level rejects equal shares at `confidence` for `lines` lines together: a
    ratio of the builds' means then mixes levels in other proportions.
    `split` splits sets of sorted values into levels as the latency view
    does (view_levels.splitter)."""
    old_sorted, new_sorted = sorted(old), sorted(new)
    scales = [ratio] + [quantile(new_sorted, q) / quantile(old_sorted, q)
                        for q in LEVEL_SCALE_QUANTILES if quantile(old_sorted, q) > 0]
    best = None
    pooled_sets = [sorted(old_sorted + [value / scale for value in new_sorted])
                   for scale in scales]
    for scale, pooled, found in zip(scales, pooled_sets, split(pooled_sets)):
        if found is None:
            continue
        cut = (pooled[found[0] - 1] + pooled[found[0]]) / 2
        # A level is one both builds' runs land at: a group of one build's
        # runs alone is the change itself, seen at the wrong scale.
        below_old = sum(1 for v in old_sorted if v < cut)
        below_new = sum(1 for v in new_sorted if v / scale < cut)
        if min(below_old, len(old_sorted) - below_old, below_new,
               len(new_sorted) - below_new) < LEVEL_MIN_RUNS_EACH:
            continue
        if best is None or found[1] > best[2]:
            best = (scale, cut, found[1])
    if best is None:
        return None
    scale, cut, _ = best

    def side(values, taken_back_by):
        below = [v for v in values if v / taken_back_by < cut]
        above = [v for v in values if v / taken_back_by >= cut]
        return [{"cycles": statistics.fmean(group) if group else None,
                 "share": len(group) / len(values)} for group in (below, above)]
    old_levels, new_levels = side(old, 1.0), side(new, scale)
    upper_old, upper_new = old_levels[1]["share"], new_levels[1]["share"]
    both = (upper_old * len(old) + upper_new * len(new)) / (len(old) + len(new))
    error = math.sqrt(both * (1 - both) * (1 / len(old) + 1 / len(new)))
    critical = statistics.NormalDist().inv_cdf(two_sided(confidence, lines))
    return {"cut": cut, "old": old_levels, "new": new_levels,
            "shares_differ": error > 0 and abs(upper_new - upper_old) > critical * error}


def least_squares(points):
    """Least squares (slope, intercept) of (x, y) points; None where the x
    do not differ."""
    if len(points) < 2:
        return None
    mean_x = statistics.fmean(x for x, _ in points)
    mean_y = statistics.fmean(y for _, y in points)
    spread = sum((x - mean_x) ** 2 for x, _ in points)
    if spread <= 0:
        return None
    slope = sum((x - mean_x) * (y - mean_y) for x, y in points) / spread
    return slope, mean_y - slope * mean_x
