#include "cpu/processor_facts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include <vector>

#include "cpu/cpu.h"
#include "cpu/optimiser_barrier.h"
#include "cpu/target.h"

namespace sumbench {

namespace {

constexpr std::uint32_t LEAF_FEATURES = 1;
constexpr std::uint32_t LEAF_EXTENDED_MAX = 0x80000000U;
constexpr std::uint32_t LEAF_EXTENDED_FEATURES = 0x80000001U;
constexpr std::uint32_t LEAF_BRAND_FIRST = 0x80000002U;
constexpr std::uint32_t LEAF_BRAND_LAST = 0x80000004U;
constexpr std::uint32_t LEAF_POWER_MANAGEMENT = 0x80000007U;
constexpr std::uint32_t HYPERVISOR_PRESENT_ECX_BIT = 31;
constexpr std::uint32_t RDTSCP_EDX_BIT = 27;
constexpr std::uint32_t INVARIANT_TSC_EDX_BIT = 8;
constexpr unsigned BITS_PER_WORD = 32;
constexpr unsigned BITS_PER_CHARACTER = 8;
constexpr std::uint32_t CHARACTER_MASK = 0xFFU;
constexpr std::size_t STEP_SAMPLES = 20000;
// Up to this many passes of a short loop between the two reads: a spread of
// gaps wider than a few steps, so that the reads meet every phase.
constexpr std::uint32_t STEP_WORK_KINDS = 256;

bool extended_leaf_available(std::uint32_t leaf) {
  return cpu_identify(LEAF_EXTENDED_MAX).eax >= leaf;
}

bool bit_set(std::uint32_t word, std::uint32_t bit) {
  return ((word >> bit) & 1U) != 0;
}

}  // namespace

void processor_brand(char* brand, std::size_t capacity) {
  constexpr char UNKNOWN[] = "unknown";
  std::size_t length = 0;
  if (extended_leaf_available(LEAF_BRAND_LAST)) {
    for (std::uint32_t leaf = LEAF_BRAND_FIRST; leaf <= LEAF_BRAND_LAST; ++leaf) {
      const cpuid_registers r = cpu_identify(leaf);
      for (const std::uint32_t word : {r.eax, r.ebx, r.ecx, r.edx}) {
        for (unsigned shift = 0; shift < BITS_PER_WORD; shift += BITS_PER_CHARACTER) {
          const auto c = static_cast<char>((word >> shift) & CHARACTER_MASK);
          const bool leading_blank = c == ' ' && length == 0;
          if (c != '\0' && !leading_blank && length + 1 < capacity) {
            brand[length++] = c;
          }
        }
      }
    }
  }
  if (length == 0) {
    for (const char c : UNKNOWN) {
      if (c != '\0' && length + 1 < capacity) {
        brand[length++] = c;
      }
    }
  }
  if (capacity > 0) {
    brand[length] = '\0';
  }
}

bool hypervisor_present() {
  return bit_set(cpu_identify(LEAF_FEATURES).ecx, HYPERVISOR_PRESENT_ECX_BIT);
}

bool invariant_counter() {
  return extended_leaf_available(LEAF_POWER_MANAGEMENT) &&
         bit_set(cpu_identify(LEAF_POWER_MANAGEMENT).edx, INVARIANT_TSC_EDX_BIT);
}

bool rdtscp_available() {
  return extended_leaf_available(LEAF_EXTENDED_FEATURES) &&
         bit_set(cpu_identify(LEAF_EXTENDED_FEATURES).edx, RDTSCP_EDX_BIT);
}

namespace {

constexpr std::size_t MIN_CLUSTER_SAMPLES = 3;
constexpr std::size_t RARE_VALUE_FRACTION = 1000;
constexpr std::size_t MAX_CLUSTERS = 256;

}  // namespace

double counter_quantum(std::span<std::int64_t> differences) {
  std::sort(differences.begin(), differences.end());
  const auto first_positive = std::upper_bound(differences.begin(), differences.end(), 0);
  const std::span<const std::int64_t> positive(first_positive, differences.end());
  if (positive.empty()) {
    return 0;
  }
  // Values one tick apart belong to one step (a scaled counter's steps
  // alternate by one tick); rare values (interruptions) form no step.
  const std::size_t rare =
      std::max<std::size_t>(MIN_CLUSTER_SAMPLES, positive.size() / RARE_VALUE_FRACTION);
  double centres[MAX_CLUSTERS] = {};
  std::size_t clusters = 0;
  std::size_t distinct_in_largest = 0;
  std::size_t at = 0;
  while (at < positive.size() && clusters < MAX_CLUSTERS) {
    double sum = 0;
    std::size_t count = 0;
    std::size_t distinct = 0;
    std::int64_t previous = positive[at];
    while (at < positive.size() && positive[at] - previous <= 1) {
      if (positive[at] != previous || count == 0) {
        ++distinct;
      }
      previous = positive[at];
      sum += static_cast<double>(positive[at]);
      ++count;
      ++at;
    }
    if (count >= rare) {
      centres[clusters++] = sum / static_cast<double>(count);
      distinct_in_largest = std::max(distinct_in_largest, distinct);
    }
  }
  if (clusters < 2) {
    // One run of consecutive values: a counter that resolves single ticks.
    return distinct_in_largest > 2 ? 1 : 0;
  }
  double smallest_spacing = centres[1] - centres[0];
  for (std::size_t c = 2; c < clusters; ++c) {
    smallest_spacing = std::min(smallest_spacing, centres[c] - centres[c - 1]);
  }
  double sum_of_steps = 0;
  for (std::size_t c = 1; c < clusters; ++c) {
    const double spacing = centres[c] - centres[c - 1];
    sum_of_steps += spacing / std::max(1.0, std::round(spacing / smallest_spacing));
  }
  return sum_of_steps / static_cast<double>(clusters - 1);
}

double measure_counter_step_ticks() {
  std::vector<std::int64_t> differences(STEP_SAMPLES);
  for (std::size_t i = 0; i < differences.size(); ++i) {
    const std::int64_t start = cpu_fenced_time_stamp();
    auto work = static_cast<std::uint32_t>(i % STEP_WORK_KINDS);
    while (work != 0) {
      forget_value(work);
      --work;
    }
    differences[i] = cpu_fenced_time_stamp() - start;
  }
  return counter_quantum(differences);
}

#define SUMBENCH_TEXT_OF(x) #x
#define SUMBENCH_TEXT(x) SUMBENCH_TEXT_OF(x)

const char* compiler_name() {
#if SUMBENCH_COMPILER_GNU && defined(__clang__)
  return "Clang " SUMBENCH_TEXT(__clang_major__) "." SUMBENCH_TEXT(
      __clang_minor__) "." SUMBENCH_TEXT(__clang_patchlevel__);
#elif SUMBENCH_COMPILER_GNU
  return "GCC " SUMBENCH_TEXT(__GNUC__) "." SUMBENCH_TEXT(__GNUC_MINOR__) "." SUMBENCH_TEXT(
      __GNUC_PATCHLEVEL__);
#elif SUMBENCH_COMPILER_MSVC
  return "MSVC " SUMBENCH_TEXT(_MSC_FULL_VER);
#else
#error "sumbench: no name for this compiler"
#endif
}

}  // namespace sumbench
