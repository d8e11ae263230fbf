#include <gtest/gtest.h>

#include <cstdint>

#include "cpu/target.h"
#include "platform/platform.h"
#include "timing/cycle_sampler.h"

#if SUMBENCH_OS_WINDOWS
#include "platform/win32_headers.h"
#elif SUMBENCH_OS_POSIX
#include <sys/resource.h>

#include <cerrno>
#endif

using namespace sumbench;

namespace {

// What a probe kernel saw of the sampler during its calls.
struct probe_record {
  std::int32_t calls;
  std::int32_t last_argument;
  std::int32_t first_counter;
  std::int32_t last_counter;
  cycle_count measured_min_at_first_call;
  cycle_count overhead_min_seen;
  std::int32_t repetitions_seen;
  long priority_seen;
};

probe_record probe{};

long current_priority() {
#if SUMBENCH_OS_WINDOWS
  return static_cast<long>(GetPriorityClass(GetCurrentProcess()));
#elif SUMBENCH_OS_POSIX
  errno = 0;
  return getpriority(PRIO_PROCESS, 0);
#else
#error "no priority query for this system"
#endif
}

// A priority below normal that a user may start a run at (nice 5), and how
// the test puts the process there.
#if SUMBENCH_OS_WINDOWS
const long LOWERED_PRIORITY = BELOW_NORMAL_PRIORITY_CLASS;
void set_priority(long priority) {
  SetPriorityClass(GetCurrentProcess(), static_cast<DWORD>(priority));
}
#elif SUMBENCH_OS_POSIX
const long LOWERED_PRIORITY = 5;
void set_priority(long priority) {
  setpriority(PRIO_PROCESS, 0, static_cast<int>(priority));
}
#else
#error "no priority setting for this system"
#endif

// Whether this process may raise its priority (root or CAP_SYS_NICE on Linux).
bool priority_can_be_raised() {
  set_process_priority_high();
  const bool raised = current_priority() == PROCESS_PRIORITY_HIGH;
  restore_process_priority();
  return raised;
}

SUMBENCH_OUT_OF_LINE std::int32_t recording_probe(std::int32_t n) {
  if (probe.calls == 0) {
    probe.first_counter = sample_counter;
    probe.measured_min_at_first_call = measured_min;
  }
  probe.calls += 1;
  probe.last_argument = n;
  probe.last_counter = sample_counter;
  probe.overhead_min_seen = overhead_min;
  probe.repetitions_seen = repetitions;
  probe.priority_seen = current_priority();
  return n;
}

constexpr std::int32_t PROBE_ARGUMENT = 77;

cycle_count run_probe_block() {
  probe = probe_record{};
  return measure_call_cycles<recording_probe, PROBE_ARGUMENT>();
}

TEST(CycleSampler, LoopRuleMakesOneMorePassThanTheBound) {
  repetitions = SAMPLE_REPETITIONS;
  sample_counter = 0;
  std::int32_t passes = 0;
  do {
    ++passes;
  } while (cycle_sampler_detail::another_pass_follows());
  EXPECT_EQ(passes, 1001);
  EXPECT_EQ(sample_counter, 1001);
}

TEST(CycleSampler, KernelSamplingCallsTheKernel1001TimesWithItsArgument) {
  run_probe_block();
  EXPECT_EQ(probe.calls, 1001);
  EXPECT_EQ(probe.last_argument, PROBE_ARGUMENT);
  EXPECT_EQ(probe.first_counter, 0);
  EXPECT_EQ(probe.last_counter, 1000);
  EXPECT_EQ(sample_counter, 1001);
  EXPECT_EQ(repetitions, SAMPLE_REPETITIONS);
}

// A kernel minimum below any real sample, which a probe plants in its last
// call: the block's result must be exactly that less the empty minimum.
constexpr cycle_count PLANTED_MINIMUM = -1000000000000LL;

SUMBENCH_OUT_OF_LINE std::int32_t planting_probe(std::int32_t n) {
  recording_probe(n);
  if (sample_counter == SAMPLE_REPETITIONS) {
    measured_min = PLANTED_MINIMUM;
  }
  return n;
}

TEST(CycleSampler, ResultIsTheKernelMinimumLessTheEmptyMinimum) {
  probe = probe_record{};
  const cycle_count planted = measure_call_cycles<planting_probe, PROBE_ARGUMENT>();
  ASSERT_EQ(probe.calls, 1001);
  EXPECT_EQ(planted, PLANTED_MINIMUM - probe.overhead_min_seen);
  EXPECT_EQ(measured_min, planted);

  const cycle_count result = run_probe_block();
  EXPECT_EQ(result, measured_min);
  // The empty sampling had finished, and found real samples, before the kernel ran.
  EXPECT_GT(probe.overhead_min_seen, 0);
  EXPECT_LT(probe.overhead_min_seen, MIN_SENTINEL);
  EXPECT_EQ(overhead_min, probe.overhead_min_seen);
  // Adding the overhead back gives the smallest kernel sample, which is real too.
  const cycle_count kernel_min = result + overhead_min;
  EXPECT_GT(kernel_min, 0);
  EXPECT_LT(kernel_min, MIN_SENTINEL);
}

TEST(CycleSampler, EachBlockStartsFromFreshState) {
  run_probe_block();
  overhead_min = -5;
  measured_min = -1000000000000LL;
  repetitions = 3;
  sample_counter = 12345;
  run_probe_block();
  EXPECT_EQ(probe.calls, 1001);
  EXPECT_EQ(probe.first_counter, 0);
  EXPECT_EQ(probe.measured_min_at_first_call, MIN_SENTINEL);
  EXPECT_EQ(probe.repetitions_seen, SAMPLE_REPETITIONS);
  EXPECT_GT(probe.overhead_min_seen, 0);
}

TEST(CycleSampler, KernelRunsAtRaisedPriorityAndTheBlockEndsAtThePriorityItFound) {
  if (!priority_can_be_raised()) {
    GTEST_SKIP() << "this process may not raise its priority (needs root or CAP_SYS_NICE); "
                    "the program then measures at the priority it was started with";
  }
  for (const long found : {PROCESS_PRIORITY_NORMAL, LOWERED_PRIORITY}) {
    set_priority(found);
    run_probe_block();
    EXPECT_EQ(probe.priority_seen, PROCESS_PRIORITY_HIGH);
    EXPECT_EQ(current_priority(), found) << "started at " << found;
  }
  set_priority(PROCESS_PRIORITY_NORMAL);
}

TEST(CycleSampler, RealKernelsGiveResultsFarInsideTheSentinel) {
  // Not a timing claim: only that both minima were real samples.
  const cycle_count looped = measure_call_cycles<sum_multiples_looped, 99>();
  EXPECT_LT(looped, MIN_SENTINEL);
  EXPECT_GT(looped, -MIN_SENTINEL);
  EXPECT_LT(overhead_min, MIN_SENTINEL);
  const cycle_count closed = measure_call_cycles<sum_multiples_closed, 0>();
  EXPECT_LT(closed, MIN_SENTINEL);
  EXPECT_GT(closed, -MIN_SENTINEL);
}

}  // namespace
