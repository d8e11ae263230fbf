// One sample of one call in time-stamp-counter ticks, with the stamps inline
// and the start held in registers: LFENCE, RDTSC, LFENCE; the argument load
// and the direct call; one addition that reads the call's result; RDTSCP,
// LFENCE (or LFENCE, RDTSC, LFENCE).
//
// Stamps made by routines of their own, storing to memory, hide part of the
// call: the return from the start routine, its store and the call into the
// stop routine are in the empty sample, but overlap with the call under test
// in a kernel sample, so that the difference loses them (about 4 cycles here).
// Here nothing runs between the two counter reads but the call and its
// argument, nothing is stored, and the empty sample is the same two reads with
// nothing between but the same addition. Everything else (the stack made
// ready for a call, the start's two halves joined and kept) happens before the
// first fence closes or after the second read.
//
// The stop read waits until every earlier instruction has begun, not until
// its result is there: the last instruction of a call, a multiplication say,
// may still be under way when the counter is read (chains of dependent
// multiplications read two to three cycles short here, with RDTSCP and with
// LFENCE alike). The addition cannot begin before the call's result exists,
// so the stop waits for the whole call; the empty sample's addition, on a
// value long there, costs what it costs in the call sample.
//
// The sample is one assembly statement, so that no compiler, at any level of
// optimisation, can move anything into the span or spill the start to memory:
// it makes the call itself, under the calling convention of the target. The
// function is named by an "X" operand: "i" refuses the address of a function
// of another file in a position-independent executable, where "X" names the
// symbol (GCC adds @PLT, which the linker resolves to the function itself).
#pragma once

#include <cstdint>

#include "cpu/target.h"

#if !SUMBENCH_COMPILER_GNU
#error "sumbench: the fenced call sample needs GCC or Clang inline assembly"
#endif

namespace sumbench {

// How a sample ends: RDTSCP then LFENCE where the processor has RDTSCP (see
// rdtscp_available), LFENCE, RDTSC, LFENCE elsewhere.
enum class stop_read { rdtscp, fenced_rdtsc };

// The start stamp, the stop stamps and the difference, per target. The start
// is kept in callee-saved registers (RBX; EBX and ESI on i386), which the
// call leaves alone; the difference comes out in RAX (EDX:EAX on i386).
#if SUMBENCH_ARCH_X64
#define SUMBENCH_SAMPLE_START \
  "lfence\n\t"                \
  "rdtsc\n\t"                 \
  "shlq $32, %%rdx\n\t"       \
  "orq %%rdx, %%rax\n\t"      \
  "movq %%rax, %%rbx\n\t"     \
  "lfence\n\t"
#define SUMBENCH_SAMPLE_DIFFERENCE \
  "shlq $32, %%rdx\n\t"            \
  "orq %%rdx, %%rax\n\t"           \
  "subq %%rbx, %%rax\n\t"
#elif SUMBENCH_ARCH_X86
#define SUMBENCH_SAMPLE_START \
  "lfence\n\t"                \
  "rdtsc\n\t"                 \
  "movl %%eax, %%ebx\n\t"     \
  "movl %%edx, %%esi\n\t"     \
  "lfence\n\t"
#define SUMBENCH_SAMPLE_DIFFERENCE \
  "subl %%ebx, %%eax\n\t"          \
  "sbbl %%esi, %%edx\n\t"
#else
#error "sumbench: no fenced call sample for this processor"
#endif
// After the call (and where it would be, in the empty sample): reads the
// result, in EAX, into ECX, which the stop reads overwrite.
#define SUMBENCH_SAMPLE_RESULT_USED "addl %%eax, %%ecx\n\t"
#define SUMBENCH_SAMPLE_STOP_RDTSCP \
  "rdtscp\n\t"                      \
  "lfence\n\t"
#define SUMBENCH_SAMPLE_STOP_FENCED \
  "lfence\n\t"                      \
  "rdtsc\n\t"                       \
  "lfence\n\t"

// The stack made ready for a call and given back, around the span, and the
// argument load and call within it. x86-64 System V: past the red zone, which
// the compiler may use in a function it thinks makes no call, 16-byte aligned,
// the argument in EDI. Windows x64: 16-byte aligned with the 32 bytes of
// shadow space the callee may use, the argument in ECX. i386: 16-byte aligned
// once the argument is pushed, the caller taking it off afterwards. R15 (EDI
// on i386) keeps the stack pointer meanwhile.
#if SUMBENCH_ARCH_X64 && SUMBENCH_OS_WINDOWS
#define SUMBENCH_SAMPLE_STACK_READY \
  "movq %%rsp, %%r15\n\t"           \
  "andq $-16, %%rsp\n\t"            \
  "subq $32, %%rsp\n\t"
#define SUMBENCH_SAMPLE_CALL     \
  "movl %k[argument], %%ecx\n\t" \
  "call %P[function]\n\t"
#define SUMBENCH_SAMPLE_STACK_BACK "movq %%r15, %%rsp\n\t"
#define SUMBENCH_SAMPLE_CLOBBERS                                                              \
  "rbx", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "r15", "xmm0", "xmm1", "xmm2", \
      "xmm3", "xmm4", "xmm5", "cc", "memory"
#elif SUMBENCH_ARCH_X64
#define SUMBENCH_SAMPLE_STACK_READY \
  "movq %%rsp, %%r15\n\t"           \
  "subq $128, %%rsp\n\t"            \
  "andq $-16, %%rsp\n\t"
#define SUMBENCH_SAMPLE_CALL     \
  "movl %k[argument], %%edi\n\t" \
  "call %P[function]\n\t"
#define SUMBENCH_SAMPLE_STACK_BACK "movq %%r15, %%rsp\n\t"
#define SUMBENCH_SAMPLE_CLOBBERS                                                                  \
  "rbx", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "r15", "xmm0", "xmm1", "xmm2",     \
      "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", \
      "xmm14", "xmm15", "cc", "memory"
#elif SUMBENCH_ARCH_X86
#define SUMBENCH_SAMPLE_STACK_READY \
  "movl %%esp, %%edi\n\t"           \
  "andl $-16, %%esp\n\t"            \
  "subl $12, %%esp\n\t"
#define SUMBENCH_SAMPLE_CALL \
  "pushl %[argument]\n\t"    \
  "call %P[function]\n\t"
#define SUMBENCH_SAMPLE_STACK_BACK "movl %%edi, %%esp\n\t"
#define SUMBENCH_SAMPLE_CLOBBERS "ebx", "esi", "edi", "cc", "memory"
#endif

// A stream: the same call made again and again between the stamps, as a
// caller's loop makes it, nothing fenced between the calls, so that each call
// may overlap the one before. The count of calls left is kept where the calls
// leave it alone: R14 (callee-saved on x86-64), or a slot of the stack on
// i386, where no register is left; there the argument is also kept on the
// stack and stored for each call, as a caller of cdecl stores it, since the
// callee may overwrite its own.
#if SUMBENCH_ARCH_X64
#define SUMBENCH_STREAM_STACK_READY SUMBENCH_SAMPLE_STACK_READY "movl $%c[calls], %%r14d\n\t"
#define SUMBENCH_STREAM_CALLS                     \
  "1:\n\t" SUMBENCH_SAMPLE_CALL "decl %%r14d\n\t" \
  "jnz 1b\n\t"
#define SUMBENCH_STREAM_CLOBBERS SUMBENCH_SAMPLE_CLOBBERS, "r14"
#elif SUMBENCH_ARCH_X86
#define SUMBENCH_STREAM_STACK_READY \
  "movl %%esp, %%edi\n\t"           \
  "andl $-16, %%esp\n\t"            \
  "subl $16, %%esp\n\t"             \
  "movl %[argument], 4(%%esp)\n\t"  \
  "movl $%c[calls], 8(%%esp)\n\t"
#define SUMBENCH_STREAM_CALLS \
  "1:\n\t"                    \
  "movl 4(%%esp), %%ecx\n\t"  \
  "movl %%ecx, (%%esp)\n\t"   \
  "call %P[function]\n\t"     \
  "decl 8(%%esp)\n\t"         \
  "jnz 1b\n\t"
#define SUMBENCH_STREAM_CLOBBERS SUMBENCH_SAMPLE_CLOBBERS
#endif

// One sample as one assembly statement, ended by STOP (one of the stop
// reads above): the empty sample writes `ticks`; the call sample also takes
// `argument` and `Function`. Macros, as the assembly's text must be one
// literal.
#if SUMBENCH_ARCH_X64
#define SUMBENCH_SAMPLE_TICKS "=a"
#define SUMBENCH_SAMPLE_ARGUMENT "+r"
#define SUMBENCH_EMPTY_SAMPLE_OUTPUTS SUMBENCH_SAMPLE_TICKS(ticks)
#define SUMBENCH_EMPTY_SAMPLE_CLOBBERS "rbx", "rcx", "rdx", "cc", "memory"
#else
// RDTSCP writes ECX: the empty sample takes it as a spare output. In the
// call sample the argument waits in ECX, which neither RDTSC nor the fences
// touch, and is pushed from there; the call, and RDTSCP, leave ECX changed.
#define SUMBENCH_SAMPLE_TICKS "=A"
#define SUMBENCH_SAMPLE_ARGUMENT "+c"
#define SUMBENCH_EMPTY_SAMPLE_OUTPUTS SUMBENCH_SAMPLE_TICKS(ticks), "=c"(spare)
#define SUMBENCH_EMPTY_SAMPLE_CLOBBERS "ebx", "esi", "cc", "memory"
#endif
#define SUMBENCH_EMPTY_SAMPLE(STOP)                                                     \
  __asm__ __volatile__(                                                                 \
      SUMBENCH_SAMPLE_START SUMBENCH_SAMPLE_RESULT_USED STOP SUMBENCH_SAMPLE_DIFFERENCE \
:SUMBENCH_EMPTY_SAMPLE_OUTPUTS                                                          \
      :                                                                                 \
      : SUMBENCH_EMPTY_SAMPLE_CLOBBERS)
#define SUMBENCH_CALL_SAMPLE(STOP)                                                               \
  __asm__ __volatile__(                                                                          \
      SUMBENCH_SAMPLE_STACK_READY SUMBENCH_SAMPLE_START SUMBENCH_SAMPLE_CALL                     \
          SUMBENCH_SAMPLE_RESULT_USED STOP SUMBENCH_SAMPLE_DIFFERENCE SUMBENCH_SAMPLE_STACK_BACK \
      : SUMBENCH_SAMPLE_TICKS(ticks), [argument] SUMBENCH_SAMPLE_ARGUMENT(argument)              \
      : [function] "X"(Function)                                                                 \
      : SUMBENCH_SAMPLE_CLOBBERS)

#define SUMBENCH_STREAM_SAMPLE(STOP)                                                             \
  __asm__ __volatile__(                                                                          \
      SUMBENCH_STREAM_STACK_READY SUMBENCH_SAMPLE_START SUMBENCH_STREAM_CALLS                    \
          SUMBENCH_SAMPLE_RESULT_USED STOP SUMBENCH_SAMPLE_DIFFERENCE SUMBENCH_SAMPLE_STACK_BACK \
      : SUMBENCH_SAMPLE_TICKS(ticks), [argument] SUMBENCH_SAMPLE_ARGUMENT(argument)              \
      : [function] "X"(Function), [calls] "i"(Calls)                                             \
      : SUMBENCH_STREAM_CLOBBERS)

// The empty sample: the two reads with nothing between.
template <stop_read Stop>
SUMBENCH_ALWAYS_INLINE std::int64_t fenced_empty_ticks() {
  std::int64_t ticks = 0;
  [[maybe_unused]] std::uint32_t spare = 0;
  if constexpr (Stop == stop_read::rdtscp) {
    SUMBENCH_EMPTY_SAMPLE(SUMBENCH_SAMPLE_STOP_RDTSCP);
  } else {
    SUMBENCH_EMPTY_SAMPLE(SUMBENCH_SAMPLE_STOP_FENCED);
  }
  return ticks;
}

// What the sample calls: a function of one 32-bit integer returning one, as
// the calling conventions below pass them.
using fenced_callee = std::int32_t(std::int32_t);

// A sample of one call of Function(argument). The result of the call is
// discarded: the assembly statement is volatile, so the call is made however
// plainly the compiler can see that the function is pure.
template <fenced_callee* Function, stop_read Stop>
SUMBENCH_ALWAYS_INLINE std::int64_t fenced_call_ticks(std::int32_t argument) {
  std::int64_t ticks = 0;
  if constexpr (Stop == stop_read::rdtscp) {
    SUMBENCH_CALL_SAMPLE(SUMBENCH_SAMPLE_STOP_RDTSCP);
  } else {
    SUMBENCH_CALL_SAMPLE(SUMBENCH_SAMPLE_STOP_FENCED);
  }
  return ticks;
}

// A sample of Calls calls of Function(argument) back to back (see the
// stream above); the last call's result read as a single call's is.
template <fenced_callee* Function, stop_read Stop, int Calls>
SUMBENCH_ALWAYS_INLINE std::int64_t fenced_stream_ticks(std::int32_t argument) {
  static_assert(Calls > 0, "a stream makes one call at least");
  std::int64_t ticks = 0;
  if constexpr (Stop == stop_read::rdtscp) {
    SUMBENCH_STREAM_SAMPLE(SUMBENCH_SAMPLE_STOP_RDTSCP);
  } else {
    SUMBENCH_STREAM_SAMPLE(SUMBENCH_SAMPLE_STOP_FENCED);
  }
  return ticks;
}

}  // namespace sumbench
