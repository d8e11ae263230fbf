// The counter's step, read from synthetic differences of two reads around
// varying work.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "machine_facts/counter_step.h"
#include "synthetic_samples.h"

namespace {

using namespace sumbench;
using namespace synthetic;

// Differences of two reads around varying work, as the view takes them: a
// read costs `read_ticks`, the work up to 63 times `work_per_kind` more.
std::vector<std::int64_t> read_differences(double step, double read_ticks, std::uint64_t seed,
                                           double work_per_kind) {
  sample_source source(seed);
  std::vector<std::int64_t> differences(20000);
  for (std::size_t i = 0; i < differences.size(); ++i) {
    const double work = static_cast<double>(i % 64) * work_per_kind;
    differences[i] = source.sample(read_ticks + work, step, work_per_kind > 0);
  }
  return differences;
}

TEST(CounterQuantum, IsTheSpacingOfTheValuesNotTheSmallestDifference) {
  struct quantum_case {
    const char* name;
    double step;
    double read_ticks;
    double work_per_kind;
    double expected;
  };
  const quantum_case cases[] = {
      {"coarse step, read cheaper than a step", 26, 10, 1.3, 26},
      {"coarse step, read dearer than a step", 26, 40, 1.3, 26},
      {"scaled counter: steps of 24 and 25", 24.45, 40, 1.3, 24.45},
      {"single ticks", 1, 40, 1.3, 1},
      {"one value only, uninterrupted: cannot be told", 26, 10, 0, 0},
  };
  for (const quantum_case& one : cases) {
    std::vector<std::int64_t> differences =
        read_differences(one.step, one.read_ticks, 11, one.work_per_kind);
    // The mean spacing over every cluster resolves a scaled step to a
    // hundredth of a tick (its smallest spacing reads a twentieth low).
    EXPECT_NEAR(counter_quantum(differences), one.expected, 0.02) << one.name;
  }
  std::vector<std::int64_t> zeros(100, 0);
  EXPECT_EQ(counter_quantum(zeros), 0);
}

}  // namespace
