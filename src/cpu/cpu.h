// Processor primitives: CPUID and the time-stamp counter.
//
// A time-stamp-counter tick is one step of a counter that the processor
// advances at a fixed rate on most current parts (an "invariant" counter). It
// is not a core clock cycle: the core may run faster or slower than the
// counter, and under a hypervisor the counter keeps running while the guest is
// not.
#pragma once

#include <cstdint>

#include "cpu/target.h"

#if SUMBENCH_COMPILER_MSVC
#include <intrin.h>
#endif

namespace sumbench {

struct cpuid_registers {
  std::uint32_t eax;
  std::uint32_t ebx;
  std::uint32_t ecx;
  std::uint32_t edx;
};

// Executes CPUID for one leaf (sub-leaf 0) and returns its four registers.
SUMBENCH_ALWAYS_INLINE cpuid_registers cpu_identify(std::uint32_t leaf) {
  cpuid_registers out{};
#if SUMBENCH_COMPILER_GNU && SUMBENCH_ARCH_X64
  __asm__ __volatile__("cpuid"
                       : "=a"(out.eax), "=b"(out.ebx), "=c"(out.ecx), "=d"(out.edx)
                       : "a"(leaf), "c"(0U));
#elif SUMBENCH_COMPILER_GNU && SUMBENCH_ARCH_X86
  // EBX may hold the GOT pointer in position-independent code: keep it in ESI
  // around CPUID instead of handing it to the register allocator.
  __asm__ __volatile__(
      "movl %%ebx, %%esi\n\t"
      "cpuid\n\t"
      "xchgl %%ebx, %%esi"
      : "=a"(out.eax), "=S"(out.ebx), "=c"(out.ecx), "=d"(out.edx)
      : "a"(leaf), "c"(0U));
#elif SUMBENCH_COMPILER_MSVC
  int registers[4] = {};
  __cpuidex(registers, static_cast<int>(leaf), 0);
  out.eax = static_cast<std::uint32_t>(registers[0]);
  out.ebx = static_cast<std::uint32_t>(registers[1]);
  out.ecx = static_cast<std::uint32_t>(registers[2]);
  out.edx = static_cast<std::uint32_t>(registers[3]);
#else
#error "sumbench: no CPUID for this compiler and processor"
#endif
  return out;
}

// CPUID leaf 0 used only as a serialising instruction: every earlier
// instruction completes before anything after it starts.
SUMBENCH_ALWAYS_INLINE void cpu_serialise() {
#if SUMBENCH_COMPILER_GNU
  // The assembly is volatile, so it stays although its registers go unused.
  static_cast<void>(cpu_identify(0));
#elif SUMBENCH_COMPILER_MSVC
  // MSVC may drop an intrinsic whose results are unused: keep one observable.
  static volatile std::uint32_t serialise_sink = 0;
  serialise_sink = cpu_identify(0).eax;
#else
#error "sumbench: no serialising instruction for this compiler"
#endif
}

// RDTSC, unordered: the read may pass earlier instructions and be passed by
// later ones; the callers order it (CPUID, LFENCE).
SUMBENCH_ALWAYS_INLINE std::int64_t cpu_read_time_stamp() {
#if SUMBENCH_COMPILER_GNU && SUMBENCH_ARCH_X64
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  __asm__ __volatile__("rdtsc" : "=a"(low), "=d"(high));
  return static_cast<std::int64_t>((high << 32U) | low);
#elif SUMBENCH_COMPILER_GNU && SUMBENCH_ARCH_X86
  std::uint64_t stamp = 0;
  __asm__ __volatile__("rdtsc" : "=A"(stamp));
  return static_cast<std::int64_t>(stamp);
#elif SUMBENCH_COMPILER_MSVC
  return static_cast<std::int64_t>(__rdtsc());
#else
#error "sumbench: no time-stamp counter read for this compiler and processor"
#endif
}

// RDTSCP: reads the counter once every earlier instruction has executed (later
// ones may start before it). Only where CPUID reports it (leaf 0x80000001,
// EDX bit 27). The processor number it also returns is discarded.
SUMBENCH_ALWAYS_INLINE std::int64_t cpu_read_time_stamp_rdtscp() {
#if SUMBENCH_COMPILER_GNU
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  std::uint32_t processor = 0;
  __asm__ __volatile__("rdtscp" : "=a"(low), "=d"(high), "=c"(processor));
  static_cast<void>(processor);
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32U) | low);
#elif SUMBENCH_COMPILER_MSVC
  unsigned int processor = 0;
  return static_cast<std::int64_t>(__rdtscp(&processor));
#else
#error "sumbench: no RDTSCP for this compiler"
#endif
}

// LFENCE: earlier instructions complete locally before later ones start. A
// lighter way to order a counter read than CPUID (and one that does not leave
// a virtual machine), used only to compare the two.
SUMBENCH_ALWAYS_INLINE void cpu_load_fence() {
#if SUMBENCH_COMPILER_GNU
  __asm__ __volatile__("lfence" ::: "memory");
#elif SUMBENCH_COMPILER_MSVC
  _mm_lfence();
#else
#error "sumbench: no load fence for this compiler"
#endif
}

// The start of a span timed with fences: earlier instructions complete before
// the counter is read (LFENCE), and nothing after it starts before the read
// is done (the second LFENCE), so that no timed work hides behind the read.
SUMBENCH_ALWAYS_INLINE std::int64_t cpu_fenced_time_stamp() {
  cpu_load_fence();
  const std::int64_t stamp = cpu_read_time_stamp();
  cpu_load_fence();
  return stamp;
}

// The end of a span timed with fences: RDTSCP waits for the timed work, and
// LFENCE keeps what follows out; LFENCE, RDTSC, LFENCE where there is no
// RDTSCP (see rdtscp_available).
SUMBENCH_ALWAYS_INLINE std::int64_t cpu_fenced_time_stamp_end(bool with_rdtscp) {
  if (with_rdtscp) {
    const std::int64_t stamp = cpu_read_time_stamp_rdtscp();
    cpu_load_fence();
    return stamp;
  }
  return cpu_fenced_time_stamp();
}

}  // namespace sumbench
