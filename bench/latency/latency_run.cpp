#include "latency/latency_run.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "cpu/processor_facts.h"
#include "latency/run_figures.h"
#include "machine_facts/counter_step.h"
#include "platform/platform.h"

namespace sumbench {

namespace {

using seconds = std::chrono::duration<double>;

// A round (a batch of every line) for every this long of the duration, so
// that a run of the default length has 80 batches a line; never fewer than
// MIN_ROUNDS. The rounds follow one another without a pause: on the Zen 5
// guest (AMD EPYC, family 26 model 2), CPU 11, 2027-01-04, pauses of 5 to
// 40 ms between rounds (runs of 0.25 to 2 s) left the lines at n = 99 about a
// mispredicted branch above where rounds back to back read them (the loop
// form 67.5 to 69.6 cycles against 59.6 to 60.1), and longer pauses (6 s)
// did not, so that the figure was the run's length; back to back, runs of
// 0.25, 1, 2 and 6 s read one level.
constexpr double ROUND_INTERVAL_S = 0.5;
constexpr std::size_t MIN_ROUNDS = DEFAULT_BATCHES;
// Samples per line for the windows, before the batches.
constexpr std::size_t PILOT_SAMPLES = 20001;
// Where the samples were not chosen, the batches take as many as fill this
// share of the duration; the rest is the pilots, the process and the
// estimates, so that the run takes about as long as asked.
constexpr double SAMPLING_SHARE_OF_DURATION = 0.95;
// Each round times this many passes of each rate chain (0.1 to 0.3 ms each)
// and keeps the fastest, which no interruption has lengthened; before its
// batches, this many more, untimed, bring the core up to speed after whatever
// ran before (the pilots, another processor's round).
constexpr int CHAIN_PASSES_PER_ROUND = 5;
constexpr int CHAIN_WAKE_PASSES = 20;

void add_line(run_report& report, const timed_line& line) {
  report.lines[report.line_total++] = line;
}

void show_progress(bool on_terminal, std::size_t done, std::size_t total, double left_s) {
  if (!on_terminal) {
    return;
  }
  if (done == total) {
    std::fprintf(stderr, "\r\033[K");
  } else {
    std::fprintf(stderr, "\r\033[K%s: batch %zu of %zu, %.0f s left", NAME, done + 1, total,
                 std::max(left_s, 0.0));
  }
  std::fflush(stderr);
}

// The run's cycles per tick, each chain's and the highest, from each chain's
// mean fastest pass; and each round's, the highest of its chains'.
void note_rates(run_report& report) {
  machine& facts = report.facts;
  facts.cycles_per_tick = 0;
  for (std::size_t chain = 0; chain < RATE_CHAIN_COUNT; ++chain) {
    double sum = 0;
    double timed = 0;
    for (std::size_t round = 0; round < report.plan.rounds; ++round) {
      const std::int64_t ticks = report.chain_passes[round][chain];
      if (ticks > 0) {
        sum += static_cast<double>(ticks);
        timed += 1;
      }
    }
    facts.chain_cycles_per_tick[chain] = timed > 0 ? chain_cycles_per_tick(chain, sum / timed) : 0;
    facts.cycles_per_tick = std::max(facts.cycles_per_tick, facts.chain_cycles_per_tick[chain]);
  }
  for (std::size_t round = 0; round < report.plan.rounds; ++round) {
    report.round_cycles_per_tick[round] = cycles_per_tick_from(report.chain_passes[round]);
  }
}

// A stream line's samples of each copy a batch, at least: with two, a short
// run of an unoptimised build left a copy or two in twelve runs without a
// figure, every batch of theirs counting for nothing; with eight, none.
constexpr std::size_t STREAM_MIN_SHARE = 8;

// The samples a batch takes of a line: a stream line's each hold
// STREAM_CALLS calls, so that it takes as many calls a batch as the others
// take samples, and as long; STREAM_MIN_SHARE for each copy at least.
std::size_t batch_samples_of(const run_plan& plan, const timed_line& line) {
  if (line.context != call_context::stream) {
    return plan.batch_samples;
  }
  return std::max(STREAM_MIN_SHARE * PLACEMENT_COUNT,
                  plan.batch_samples / static_cast<std::size_t>(STREAM_CALLS));
}

// A kernel line's batch is a share of it at every placement in turn, each
// share one of that placement's batches; a chain's, one run of its samples.
void take_batch(run_report& report, std::size_t index, std::span<std::int64_t> empty,
                std::span<std::int64_t> kernel) {
  timed_line& line = report.lines[index];
  const std::size_t samples = batch_samples_of(report.plan, line);
  if (!line.placed) {
    line.sample(line.n, empty.first(samples), kernel.first(samples));
    add_batch(line.sums, empty.first(samples), kernel.first(samples));
    return;
  }
  // The batch's samples shared out, the first placements one more where they
  // do not divide; one each at least.
  const std::size_t share = samples / PLACEMENT_COUNT;
  const std::size_t left_over = samples % PLACEMENT_COUNT;
  std::size_t taken = 0;
  for (std::size_t p = 0; p < PLACEMENT_COUNT; ++p) {
    const std::size_t size = std::max<std::size_t>(1, share + (p < left_over ? 1 : 0));
    const auto empty_share = empty.subspan(taken, size);
    const auto kernel_share = kernel.subspan(taken, size);
    line.placed_samples[p](line.n, empty_share, kernel_share);
    add_batch(report.placed_sums[index * PLACEMENT_COUNT + p], empty_share, kernel_share);
    taken += size;
  }
  add_batch(line.sums, empty.first(taken), kernel.first(taken));
}

// Samples every line in turn, a batch each round, the rounds back to back.
bool take_rounds(run_report& report, std::span<std::int64_t> empty,
                 std::span<std::int64_t> kernel) {
  const bool on_terminal = stderr_is_terminal();
  const run_plan& plan = report.plan;
  const auto started = std::chrono::steady_clock::now();
  for (std::size_t round = 0; round < plan.rounds; ++round) {
    const double elapsed_s = seconds(std::chrono::steady_clock::now() - started).count();
    // The sampling still to do, at the pace of the rounds so far.
    const auto rounds_left = static_cast<double>(plan.rounds - round);
    const double work_left_s =
        round == 0 ? plan.work_s : elapsed_s / static_cast<double>(round) * rounds_left;
    show_progress(on_terminal, round, plan.rounds, work_left_s);
    if (plan.processor_total > 1) {
      const std::size_t place = round % plan.processor_total;
      report.round_processor[round] = place;
      const char* reason = pin_to_processor(plan.processors[place]);
      if (reason != nullptr) {
        show_progress(on_terminal, plan.rounds, plan.rounds, 0);
        report.failed_processor = plan.processors[place];
        report.failure = reason;
        return false;
      }
    }
    // Passes of the rate chains bring the core up to speed before any line's
    // batch, and a few more, timed after the batches, give the round's cycles
    // per tick.
    std::array<std::int64_t, RATE_CHAIN_COUNT> waking{};
    time_rate_chains(CHAIN_WAKE_PASSES, waking);
    for (std::size_t i = 0; i < report.line_total; ++i) {
      take_batch(report, i, empty, kernel);
    }
    time_rate_chains(CHAIN_PASSES_PER_ROUND, report.chain_passes[round]);
  }
  report.spread_s = seconds(std::chrono::steady_clock::now() - started).count();
  note_rates(report);
  show_progress(on_terminal, plan.rounds, plan.rounds, 0);
  return true;
}

// The windows that keep what either keeps.
latency_windows widest(const latency_windows& a, const latency_windows& b) {
  const auto both = [](const sample_window& x, const sample_window& y) {
    return sample_window{std::min(x.low, y.low), std::max(x.high, y.high)};
  };
  return {both(a.empty, b.empty), both(a.kernel, b.kernel)};
}

// The processors the rounds take in turn: the one chosen, or every one the
// process may run on where there are enough of them, as many as the rounds
// can visit.
void plan_processors(run_plan& plan, const options& chosen) {
  if (chosen.pin) {
    plan.processors[0] = chosen.processor;
    plan.processor_total = 1;
    return;
  }
  const std::span<unsigned> room(plan.processors,
                                 std::min(plan.rounds, std::size(plan.processors)));
  plan.processor_total = allowed_processors(room);
  if (plan.processor_total < ROTATION_MIN_PROCESSORS) {
    plan.processor_total = 0;
  }
}

// From the pilots' pace (PILOT_SAMPLES of every line in `pilots_s`): how long
// the rounds' sampling takes, the samples each run of a sampler drops first
// counted (a run a chain, one a copy of each kernel), and, where the samples
// were not chosen, as many samples a batch as fill the duration.
void fit_work_to_duration(run_report& report, double pilots_s) {
  run_plan& plan = report.plan;
  // The samples dropped a round, each a stream sample counted as the calls
  // it makes.
  std::size_t dropped = 0;
  for (std::size_t i = 0; i < report.line_total; ++i) {
    const timed_line& line = report.lines[i];
    const std::size_t runs = line.placed ? PLACEMENT_COUNT : 1;
    dropped += runs * (line.context == call_context::stream
                           ? WARM_STREAM_SAMPLES * static_cast<std::size_t>(STREAM_CALLS)
                           : WARM_SAMPLES);
  }
  const double seconds_per_sample = pilots_s / static_cast<double>(PILOT_SAMPLES);
  const double warm_s = seconds_per_sample * static_cast<double>(dropped) /
                        static_cast<double>(std::max<std::size_t>(1, report.line_total));
  const auto rounds = static_cast<double>(plan.rounds);
  const auto work_of = [&](std::size_t batch) {
    return (seconds_per_sample * static_cast<double>(batch) + warm_s) * rounds;
  };
  const double room_s = SAMPLING_SHARE_OF_DURATION * plan.duration_s;
  if (!plan.samples_chosen && seconds_per_sample > 0) {
    const double fitting = (room_s / rounds - warm_s) / seconds_per_sample;
    plan.batch_samples = std::max<std::size_t>(1, static_cast<std::size_t>(std::max(fitting, 0.0)));
  }
  plan.work_s = work_of(plan.batch_samples);
}

}  // namespace

const char* context_word(call_context context) {
  return context == call_context::stream ? "stream" : "isolated";
}

const timed_line* twin_in(const run_report& report, const timed_line& line, call_context context) {
  for (std::size_t i = 0; i < report.line_total; ++i) {
    const timed_line& other = report.lines[i];
    if (other.kind == line.kind && other.context == context && other.n == line.n &&
        std::strcmp(other.name, line.name) == 0) {
      return &other;
    }
  }
  return nullptr;
}

double expected_cycles(const timed_line& chain) {
  return static_cast<double>(chain.n) * chain.cycles_each;
}

timed_line kernel_line(std::size_t k, std::int32_t n, call_context context) {
  timed_line line{};
  line.kind = line_kind::kernel;
  line.name = KERNELS[k].name;
  line.label = KERNELS[k].label;
  line.n = n;
  line.context = context;
  line.placed = true;
  line.reading = chain_reading::no_estimate;
  return line;
}

timed_line chain_line(const calibration_chain& chain) {
  timed_line line{};
  line.kind = line_kind::calibration;
  line.name = chain.instruction;
  line.label = "dependent instructions";
  line.n = chain.count;
  line.cycles_each = chain.cycles_each;
  line.context = call_context::isolated;
  line.under_floor = chain.under_floor;
  line.placed = false;
  line.reading = chain_reading::no_estimate;
  return line;
}

comparison_line comparison_of(const run_report& report, std::size_t k, std::size_t c,
                              std::size_t counts) {
  const timed_line& reference = report.lines[c];
  const timed_line& other = report.lines[k * counts + c];
  return {reference.n, reference.name, other.name, {}};
}

void plan_run(run_report& report, const options& chosen) {
  const bool rdtscp = rdtscp_available();
  choose_rate_chain_stop(rdtscp);
  processor_brand(report.facts.processor, sizeof report.facts.processor);
  report.facts.hypervisor = hypervisor_present();
  report.facts.signature = processor_signature_of_this_machine();
  const auto rounds = static_cast<std::size_t>(chosen.duration_s / ROUND_INTERVAL_S);
  report.plan.rounds = std::clamp(rounds, MIN_ROUNDS, MAX_BATCHES);
  report.plan.batch_samples = std::max<std::size_t>(1, chosen.samples / report.plan.rounds);
  report.plan.duration_s = chosen.duration_s;
  report.plan.samples_chosen = chosen.samples_chosen;
  plan_processors(report.plan, chosen);
  const std::size_t placed_lines = KERNEL_COUNT * chosen.count_total * CONTEXT_COUNT;
  report.placed_sums.assign(placed_lines * PLACEMENT_COUNT, latency_accumulator{});
  report.placed_cycles.assign(placed_lines * PLACEMENT_COUNT, cycles_estimate{});
  for (const call_context context : {call_context::isolated, call_context::stream}) {
    const bool stream = context == call_context::stream;
    for (std::size_t k = 0; k < KERNEL_COUNT; ++k) {
      for (std::size_t c = 0; c < chosen.count_total; ++c) {
        timed_line line = kernel_line(k, chosen.counts[c], context);
        // A stream's pilot and batches are of its copies alone.
        line.sample = stream ? nullptr : sampler_for(kernel_sampler(k), rdtscp);
        for (std::size_t p = 0; p < PLACEMENT_COUNT; ++p) {
          const placement& at = placements()[p];
          line.placed_samples[p] =
              sampler_for((stream ? at.stream_samplers() : at.samplers())[k], rdtscp);
        }
        add_line(report, line);
      }
    }
  }
  for (const calibration_chain& chain : calibration_chains()) {
    timed_line line = chain_line(chain);
    line.sample = sampler_for(chain.sample, rdtscp);
    add_line(report, line);
  }
}

bool take_run(run_report& report, std::size_t counts) {
  std::vector<std::int64_t> empty(PILOT_SAMPLES);
  std::vector<std::int64_t> kernel(PILOT_SAMPLES);
  std::vector<std::int64_t> scratch(PILOT_SAMPLES);
  report.facts.priority_raised = set_process_priority_high();
  report.facts.quantum_ticks = measure_counter_step_ticks();
  const auto pilots_started = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < report.line_total; ++i) {
    timed_line& line = report.lines[i];
    // A stream's pilot makes as many calls as the others' samples, shared
    // out over its copies, each copy's share giving that copy's windows: a
    // stream sample is 32 calls long, so that copies a few per cent apart
    // (an unoptimised build's are) lie further apart than a window of one
    // copy's spread, and one window for all would cut some copies' samples.
    const bool stream = line.context == call_context::stream;
    const std::size_t pilot =
        stream ? PILOT_SAMPLES / static_cast<std::size_t>(STREAM_CALLS) : PILOT_SAMPLES;
    const auto empty_pilot = std::span(empty).first(pilot);
    const auto kernel_pilot = std::span(kernel).first(pilot);
    if (stream) {
      // The line's own sums, of every copy's samples, keep what any copy's
      // windows keep.
      const std::size_t share = pilot / PLACEMENT_COUNT;
      latency_windows all{};
      for (std::size_t p = 0; p < PLACEMENT_COUNT; ++p) {
        const auto empty_share = empty_pilot.subspan(share * p, share);
        const auto kernel_share = kernel_pilot.subspan(share * p, share);
        line.placed_samples[p](line.n, empty_share, kernel_share);
        const latency_windows own =
            windows_from_pilot(empty_share, kernel_share, report.facts.quantum_ticks, scratch);
        report.placed_sums[i * PLACEMENT_COUNT + p] = start_accumulating(own);
        all = p == 0 ? own : widest(all, own);
      }
      line.sums = start_accumulating(all);
      continue;
    }
    line.sample(line.n, empty_pilot, kernel_pilot);
    line.sums = start_accumulating(
        windows_from_pilot(empty_pilot, kernel_pilot, report.facts.quantum_ticks, scratch));
    if (line.placed) {
      for (std::size_t p = 0; p < PLACEMENT_COUNT; ++p) {
        report.placed_sums[i * PLACEMENT_COUNT + p] = start_accumulating(line.sums.windows);
      }
    }
  }
  fit_work_to_duration(report, seconds(std::chrono::steady_clock::now() - pilots_started).count());
  empty.resize(std::max({report.plan.batch_samples, PILOT_SAMPLES, PLACEMENT_COUNT}));
  kernel.resize(empty.size());
  const bool taken = take_rounds(report, empty, kernel);
  if (report.plan.processor_total > 1) {
    // The rounds' pins end with them: the thread runs where it ran before.
    unpin_from_processor();
  }
  restore_process_priority();
  if (taken) {
    finish_report(report, counts);
  }
  return taken;
}

}  // namespace sumbench
