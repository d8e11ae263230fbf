/*
 * Joins the compiler's name and version into one string literal, which lasts for the whole run.
 */
#include "machine_facts/compiler_name.h"

#include "cpu/target.h"

namespace sumbench {

// Two levels, because # quotes its argument unexpanded: used alone it would yield "__GNUC__", not
// the number.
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
