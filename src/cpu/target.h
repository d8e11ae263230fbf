// The one place where compiler, operating system and processor are decided.
// Every other platform ladder tests only the macros defined here.
#pragma once

// Each macro is 1 for the target at hand and 0 otherwise.

#if defined(__GNUC__) || defined(__clang__)
#define SUMBENCH_COMPILER_GNU 1
#define SUMBENCH_COMPILER_MSVC 0
#elif defined(_MSC_VER)
#define SUMBENCH_COMPILER_GNU 0
#define SUMBENCH_COMPILER_MSVC 1
#else
#error "sumbench: unsupported compiler (GCC, Clang or MSVC is needed)"
#endif

// Built and tested: Linux and Windows. Other POSIX systems are let through but
// never built here; macOS in particular lacks clock_nanosleep, which the
// POSIX pause uses.
#if defined(_WIN32)
#define SUMBENCH_OS_WINDOWS 1
#define SUMBENCH_OS_POSIX 0
#elif defined(__unix__) || defined(__APPLE__)
#define SUMBENCH_OS_WINDOWS 0
#define SUMBENCH_OS_POSIX 1
#else
#error "sumbench: unsupported operating system (Windows or a POSIX system is needed)"
#endif

#if defined(__x86_64__) || defined(_M_X64)
#define SUMBENCH_ARCH_X64 1
#define SUMBENCH_ARCH_X86 0
#elif defined(__i386__) || defined(_M_IX86)
#define SUMBENCH_ARCH_X64 0
#define SUMBENCH_ARCH_X86 1
#else
#error "sumbench: unsupported processor (x86 or x86-64 with CPUID and RDTSC is needed)"
#endif

// A routine that must stay a real call: never inlined into its caller, and never
// analysed across the call (so a pure result that goes unused cannot drop it).
#if SUMBENCH_COMPILER_GNU && !defined(__clang__)
#define SUMBENCH_OUT_OF_LINE __attribute__((noinline, noipa))
#elif SUMBENCH_COMPILER_GNU
#define SUMBENCH_OUT_OF_LINE __attribute__((noinline))
#elif SUMBENCH_COMPILER_MSVC
#define SUMBENCH_OUT_OF_LINE __declspec(noinline)
#else
#error "sumbench: no out-of-line attribute for this compiler"
#endif

// A small primitive that must be the same code in every build type: inlined
// even where the optimiser is off (Debug) or tuned for size (MinSizeRel).
#if SUMBENCH_COMPILER_GNU
#define SUMBENCH_ALWAYS_INLINE inline __attribute__((always_inline))
#elif SUMBENCH_COMPILER_MSVC
#define SUMBENCH_ALWAYS_INLINE __forceinline
#else
#error "sumbench: no always-inline attribute for this compiler"
#endif

// The two kernels start on a cache line in every binary that times them, so
// that where the linker happens to place them moves no figure.
#if SUMBENCH_COMPILER_GNU
#define SUMBENCH_CACHE_LINE_ALIGNED __attribute__((aligned(64)))
#elif SUMBENCH_COMPILER_MSVC
// MSVC has no alignment for one function (only /ALIGN for whole sections):
// placement is left to the linker there.
#define SUMBENCH_CACHE_LINE_ALIGNED
#else
#error "sumbench: no function alignment for this compiler"
#endif
