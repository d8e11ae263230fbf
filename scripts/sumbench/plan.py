"""How long each part of a sitting takes, full and quick: one table, so that
what --quick changes stands in one place."""
import dataclasses


@dataclasses.dataclass(frozen=True)
class Plan:
    """One way of sitting, full or quick."""

    # Runs of the program.
    program_runs: int
    # The latency view's share of the report's sitting, and the processes it
    # runs as: enough for Student's interval over them and to show two levels
    # (at least two processes at each, a fifth of them: six or more), each
    # long enough for its chains to read right (4 s and 1.7 s).
    latency_seconds: float
    latency_processes: int
    # The cross-check's options, and about how long it takes before its own
    # plan is known (measured on the machine of the README: 75 s full, 1 s
    # quick).
    crosscheck_options: tuple
    crosscheck_seconds: float
    # The A/B sitting's length and each of its runs'. Each process lands the
    # lines at n = 99 at a level of its own (6% to 9% apart, one standard
    # deviation, from run to run), so many short runs tell more than a few
    # long ones: a run of 0.25 s is as close to its level as one of 1 s, in a
    # quarter of the time (measured: docs/measuring.md).
    ab_sitting_seconds: float
    ab_run_seconds: float


FULL = Plan(program_runs=10, latency_seconds=40, latency_processes=10,
            crosscheck_options=("--benchmark_repetitions=10", "--benchmark_min_time=0.1"),
            crosscheck_seconds=75, ab_sitting_seconds=60, ab_run_seconds=0.25)
QUICK = Plan(program_runs=3, latency_seconds=10, latency_processes=6,
             crosscheck_options=("--benchmark_repetitions=5", "--benchmark_min_time=0.02"),
             crosscheck_seconds=1, ab_sitting_seconds=25, ab_run_seconds=0.25)


def plan_of(quick):
    return QUICK if quick else FULL
