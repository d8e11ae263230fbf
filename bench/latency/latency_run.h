// One run of the latency view: the lines it times (every kernel at every
// count, and the calibration chains), their batches taken in rounds spread
// over the run, and the results the renderers print: each line in core cycles
// and in ticks, the comparisons in cycles, and the calibration's verdict.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "cpu/processor_facts.h"
#include "kernels/kernel_table.h"
#include "latency/calibration_check.h"
#include "latency/latency_options.h"
#include "latency/latency_sampling.h"
#include "latency/latency_statistics.h"
#include "latency/placements.h"

namespace sumbench {

constexpr std::size_t BRAND_CAPACITY = 64;
// Below this spread the interval covers one stretch of the host, not its
// changes over time, and the table says so.
constexpr double SHORT_DURATION_S = 20;
// With at least this many processors allowed, the rounds take them in turn:
// batches on one processor share its neighbours on the host's core, which
// stay for minutes and move the cycles a call takes by a few percent, so
// that a run on one processor sees one set of them. With fewer, the
// processors' means could not give an interval worth having.
constexpr std::size_t ROTATION_MIN_PROCESSORS = 4;
// The state the figures are of: warm, repeated calls of the same copy at the
// line's own count, each kept sample after WARM_SAMPLES dropped ones, so that
// no figure depends on how a mode shares its samples out. (On the Zen 5
// guest, the lines at n = 99 read one of two levels, about a mispredicted
// branch apart, that followed the pauses and what ran before, and no warm-up
// fixed them: docs/measuring.md.)
constexpr const char* FIGURE_STATE = "warm";

// The decimals the JSON gives a figure (cycles, ticks) in.
constexpr int FIGURE_DECIMALS = 3;

enum class line_kind { kernel, calibration };

// The most processes' runs judged together: as many as --merge reads.
constexpr std::size_t MAX_PROCESSES = MAX_MERGED_RUNS;

// How a kernel line's calls are made: one at a time, each fenced on both
// sides, or in a stream, back to back as a caller's loop makes them (its
// figure per call). Each reads its own cost, and a change may move one and
// not the other.
enum class call_context { isolated, stream };
constexpr std::size_t CONTEXT_COUNT = 2;
const char* context_word(call_context context);

// A kernel line's figure over the copies of one loop alignment.
struct layout_figure {
  std::size_t loop_alignment;  // in bytes, or COMPILER_LOOP_ALIGNMENT
  std::size_t placements;      // how many copies
  cycles_estimate cycles;
};

struct timed_line {
  line_kind kind;
  const char* name;   // the kernel's name, or the chain's instruction
  const char* label;  // for people
  std::int32_t n;     // the count, or the chain's length
  int cycles_each;    // a chain's instruction's latency; 0 for a kernel
  call_context context;
  bool under_floor;  // a chain shorter than a call's floor
  // Where the line is of several processes' runs: each one's cycles and
  // ticks, in their order.
  double process_cycles[MAX_PROCESSES];
  double process_ticks[MAX_PROCESSES];
  sampler sample;  // the table's own function: the pilot's (none in a stream)
  // A kernel's copies at every placement, in the order of placements(): the
  // batches' (none for a chain).
  bool placed;
  sampler placed_samples[PLACEMENT_COUNT];
  latency_accumulator sums;
  latency_estimate estimate;
  cycles_estimate cycles;  // a kernel's over its placements (a stream's per call)
  double placement_spread;
  std::size_t layout_total;
  layout_figure layouts[MAX_LAYOUT_GROUPS];
  chain_reading reading;  // a chain's verdict
};

struct comparison_line {
  std::int32_t n;
  const char* reference;  // the first kernel of the table
  const char* other;
  latency_comparison result;  // in core cycles
};

// What puts the calibration out of bounds: a chain that read below or well
// above its cycles (or gave no estimate), the fit's slope off 1, or a chain
// off the others' fit.
enum class calibration_problem_kind { reading, slope, residual };
struct calibration_problem {
  calibration_problem_kind kind;
  std::size_t line;  // the chain's, for a reading or a residual
  double residual_cycles;
  double tolerance;  // a residual's in cycles; the slope's as a fraction of 1
};
constexpr std::size_t MAX_CALIBRATION_PROBLEMS = CALIBRATION_COUNT + 2;

struct machine {
  double quantum_ticks;
  double cycles_per_tick;  // the highest of the chains' below
  double chain_cycles_per_tick[RATE_CHAIN_COUNT];
  bool hypervisor;
  char processor[BRAND_CAPACITY];
  processor_signature signature;
  bool priority_raised;  // false where the system refused the high priority
};

struct run_plan {
  std::size_t rounds;
  std::size_t batch_samples;
  double duration_s;
  bool samples_chosen;
  // How long the rounds' sampling takes, from the pilots' pace.
  double work_s;
  // The processors the rounds take in turn, round r on processors[r %
  // processor_total]: one where the run was pinned, none where it stays
  // wherever the system runs it. No more than the rounds can visit.
  std::size_t processor_total;
  unsigned processors[MAX_BATCHES];
};

struct run_report {
  machine facts;
  run_plan plan;
  double spread_s;  // from the first batch to the last
  std::size_t line_total;
  timed_line lines[KERNEL_COUNT * MAX_COUNTS * CONTEXT_COUNT + CALIBRATION_COUNT];
  std::size_t comparison_total;
  comparison_line comparisons[(KERNEL_COUNT - 1) * MAX_COUNTS];
  // How many processes' runs the figures are of: 1 for a run of its own.
  std::size_t process_total;
  chain_fit fit;  // of the chains above the floor
  std::size_t problem_total;
  calibration_problem problems[MAX_CALIBRATION_PROBLEMS];
  // Each round's fastest pass of each rate chain.
  std::int64_t chain_passes[MAX_BATCHES][RATE_CHAIN_COUNT];
  double round_cycles_per_tick[MAX_BATCHES];
  // Each round's processor, as its place in plan.processors.
  std::size_t round_processor[MAX_BATCHES];
  // Each placed line's batches and cycles at each placement: line i's at
  // [i * PLACEMENT_COUNT, (i + 1) * PLACEMENT_COUNT).
  std::vector<latency_accumulator> placed_sums;
  std::vector<cycles_estimate> placed_cycles;
  // Where the rounds could not go on: the processor, and why.
  unsigned failed_processor;
  const char* failure;
};

// The plan and the lines for the options chosen: every kernel at every count
// as isolated calls, then the same in a stream, then every chain.
void plan_run(run_report& report, const options& chosen);

// Takes the pilots, then every round, at high priority; then the estimates,
// the chains' verdicts and the comparisons. False, with report.failure set,
// where a round could not run on its processor.
bool take_run(run_report& report, std::size_t counts);

double expected_cycles(const timed_line& chain);
// The line of the same kernel and count in the other context, or nullptr.
const timed_line* twin_in(const run_report& report, const timed_line& line, call_context context);

// The lines as plan_run lays them out, without their samplers: kernel k of
// the table at count n, called so; a chain of known cost.
timed_line kernel_line(std::size_t k, std::int32_t n, call_context context);
timed_line chain_line(const calibration_chain& chain);
// Kernel k (from 1) against the first at the c-th of `counts` counts: the
// lines of kernel k at count c are at k * counts + c. Its result is still to
// be had.
comparison_line comparison_of(const run_report& report, std::size_t k, std::size_t c,
                              std::size_t counts);

}  // namespace sumbench
