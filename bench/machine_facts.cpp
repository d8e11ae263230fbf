/*
 * Asks the processor about itself through CPUID, measures how coarsely its time-stamp counter
 * moves, and names the compiler of the build. The CPUID queries keep no state and may run in any
 * order; those that need an extended leaf first check that the processor has it. The step
 * measurement only gathers gaps between counter reads and leaves their interpretation to
 * counter_quantum.
 */
#include "machine_facts.h"

#include <cstdint>
#include <initializer_list>

#include <vector>

#include "latency_statistics.h"
#include "cpu/cpu.h"
#include "cpu/optimiser_barrier.h"
#include "cpu/target.h"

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

// Leaf 0x80000000 returns the highest extended leaf in EAX, so one comparison settles whether a
// leaf exists. Beyond that limit CPUID may return unrelated data, which would pass for real flags.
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
          // The spare place is for the terminator: a capacity of 4 takes three characters. Written
          // as a sum, the test also holds for a capacity of 0, where capacity - 1 would wrap.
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

double measure_counter_step_ticks() {
  std::vector<std::int64_t> differences(STEP_SAMPLES);
  for (std::size_t i = 0; i < differences.size(); ++i) {
    cpu_load_fence();
    const std::int64_t start = cpu_read_time_stamp();
    // The pass count cycles through 0 to 255, so 20000 samples meet each count 78 or 79 times,
    // enough for repeated gaps to stand out from interruptions.
    auto work = static_cast<std::uint32_t>(i % STEP_WORK_KINDS);
    while (work != 0) {
      // Without this the optimiser could delete the countdown, and the gaps would no longer vary.
      forget_value(work);
      --work;
    }
    cpu_load_fence();
    differences[i] = cpu_read_time_stamp() - start;
  }
  return counter_quantum(differences);
}

#define SUMBENCH_TEXT_OF(x) #x
#define SUMBENCH_TEXT(x) SUMBENCH_TEXT_OF(x)

// Clang also defines the GCC version macros, so it has to be tested for first.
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
