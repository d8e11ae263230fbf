"""The rules by which builds and sittings are compared, each once, with its
why: the trimmed share of the A/B ratio,
when runs fall into two levels, when a sitting is loaded, when the amortised
view did not hold, how far sittings drift apart, the verdict, and what holds
it beyond placement, layout and the way the code is called. The modules that
compute, model and draw read them from here. What one build's figures are
and how sure each is, the latency view judges (its JSON gives its rules,
the confidence of every interval among them): the scripts read it and
judge only what compares builds or sittings."""

# The share of pairs trimmed from each end of their sorted log ratios: a run
# now and then lands at a level far from its build's others (the host's
# moment changed between two runs side by side), and one such run moves its
# pair's ratio by 10% or more where the change to be told is 3%. Tukey and
# McLaughlin's trimmed mean, with its interval from the winsorised variance
# (Yuen), keeps the middle 60%; 20% is their usual share.
TRIM_SHARE = 0.2

# When values fall into two levels is the latency view's rule, which it
# publishes in its JSON ("rules": "levels"); the A/B sitting cuts its runs by
# it. A level it finds must hold this many runs of each build: one run could
# be a stray.
LEVEL_MIN_RUNS_EACH = 2

# Other programs' share of the processors over a measurement above which its
# figures may have moved: the measurement is loaded.
LOADED_SHARE = 0.05

# The amortised view did not hold where a line's repetitions lie further
# apart than this factor (measured: from 42.7 to 90.8 while the host's load
# rose from 4 to 9), or the 1-minute load average rose by more than
# LOAD_ROSE during the sitting.
AMORTISED_WIDE_FACTOR = 1.5
LOAD_ROSE = 1.0

# How far a line's cycles move from one sitting of a build to the next on
# one machine, beyond what each sitting's own interval shows, as a fraction
# (a standard deviation of the log), by how far apart the sittings were:
# (the most minutes apart a row covers, the spread). Measured where the
# sittings compared cannot measure it themselves (one on each side): quick
# reports of one build every 6 minutes for two hours on one processor of the
# Zen 5 guest: at each distance the largest of the lines' root mean square
# log ratio over the square root of 2 (which counts the sittings' own errors
# again: their intervals explained all of it), rounded up to 0.05%, and never
# less than at a shorter one (docs/measuring.md).
SPREAD_BY_MINUTES_APART = ((10, 0.002), (30, 0.0025), (60, 0.0025), (90, 0.003), (126, 0.0045))
# What the spread is assumed to be where nothing measured it: sittings
# further apart than the table reaches, of unknown dates, or of other
# machines. The host's states last minutes to hours, and one build's
# figures were once seen to move by this much between them.
HOST_SPREAD = 0.03
# How far the counter's rate may differ between two sittings of one machine
# (its calibration).
COUNTER_RATE_TOLERANCE = 0.01


# An empty CPUID+RDTSC sample dearer than this leaves the machine: CPUID is
# intercepted by a hypervisor (a few hundred ticks on bare metal).
CPUID_INTERCEPTED_TICKS = 1000
# A counter that moves in steps larger than this many ticks resolves no
# single reading below a step.
COARSE_COUNTER_STEP_TICKS = 1.5
# Additions slowed by more than this against multiplications in the latency
# view's rate chains: another thread ran on the same core.
SHARED_CORE_SLOWDOWN = 0.01


# A change is told only where it holds beyond placement: where the builds'
# ratio lies on the verdict's side at this share of the placements of the
# kernel's copies at least. Where the code lands can turn a change the other
# way: a 4-byte nop in the loop form's block loop read 1% to 2% faster at
# 40 of the 64 placements and 2% slower at 17, 0.5% slower over all of them
# (the Zen 3 guest, docs/measuring.md), where one multiplication more read
# slower at every one.
PLACEMENT_AGREEMENT = 0.95


def is_loaded(share):
    """Whether other programs took so much of a measurement's processors
    (`share`, None where unknown) that its figures may have moved."""
    return share is not None and share > LOADED_SHARE


def verdict(interval):
    """slower where the whole interval of new / old lies above 1, faster
    where below, else same."""
    low, high = interval
    return "slower" if low > 1 else "faster" if high < 1 else "same"


def reading(ratio):
    """Which way one ratio new / old reads: slower above 1, faster below,
    else same."""
    return "slower" if ratio > 1 else "faster" if ratio < 1 else "same"


def placements_reading(ratios, told):
    """The share of the placements whose ratio new / old reads `told`:
    above 1 for slower, below 1 for faster; None without placements."""
    read = [ratio for ratio in ratios if ratio is not None]
    if not read:
        return None
    return sum(1 for ratio in read if reading(ratio) == told) / len(read)


def holds_beyond_placement(told, ratios):
    """Whether a verdict holds at PLACEMENT_AGREEMENT of the placements, or
    is same, which needs none."""
    if told not in ("slower", "faster"):
        return True
    share = placements_reading(ratios, told)
    return share is None or share >= PLACEMENT_AGREEMENT


# A change is told only where it holds in every layout of the code: the
# copies of a kernel are compiled with their loops and jump targets aligned
# to 1, 8, 16 or 32 bytes or as the compiler aligns them, a layout group
# each. Where one group reads the change the other way, which way it reads
# is where the code's loops landed, which any later change to the code may
# move, not the change: same.
def holds_in_every_layout(told, group_ratios):
    """Whether a verdict holds in every layout group (`group_ratios`, None
    for a group without one), or is same, which needs none."""
    if told not in ("slower", "faster"):
        return True
    return all(reading(ratio) == told for ratio in group_ratios if ratio is not None)


# The context of a line's own figures: one fenced call. The latency view
# also times each kernel in a stream, calls of one copy back to back as a
# caller's loop makes them, where the processor overlaps one call with the
# next.
MAIN_CONTEXT = "isolated"


def line_verdict(main_verdict, other_ratios):
    """A line is slower or faster where its own context (MAIN_CONTEXT, whose
    interval, placements and layouts gave `main_verdict`) tells it and every
    other way of calling it reads it so too: its ratio new / old
    (`other_ratios`, None where there is none) on that side of 1, as a layout
    group's must be. A stream need not tell a change itself: a caller's loop
    overlaps what one call adds to its own chain (one multiplication at the
    end of the closed form: 6% alone, 1% a call in a stream), but one that
    reads the other way says that the change is of how one call is made, not
    of its work: a nop at the loop form's entry read 23% faster alone and 1%
    to 2% slower in a stream (the Zen 5 guest, docs/measuring.md). None
    where the main context has no verdict."""
    if main_verdict not in ("slower", "faster"):
        return main_verdict
    agree = all(reading(ratio) == main_verdict for ratio in other_ratios if ratio is not None)
    return main_verdict if agree else "same"


def gate_reading(verdict, context_verdicts):
    """What a gate reads of a line: slower also where the line is same but
    one of its contexts is slower, for a build slower for the callers that
    call it that way is a regression; else the line's verdict, None taking
    precedence."""
    if verdict is None:
        return None
    return "slower" if "slower" in context_verdicts else verdict


def spread_between(minutes_apart, same_machine):
    """The spread between two sittings `minutes_apart` (None where unknown),
    and how it is known: "time_apart" where the table measured it, else
    "assumed" (HOST_SPREAD)."""
    if same_machine and minutes_apart is not None:
        for reach, spread in SPREAD_BY_MINUTES_APART:
            if abs(minutes_apart) <= reach:
                return spread, "time_apart"
    return HOST_SPREAD, "assumed"
