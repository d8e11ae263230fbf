/*
 * Checks the exact text of cycle report lines: each table row's result is printed to a temporary
 * file, read back and compared with the expected string.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "driver/benchmark_phase.h"
#include "driver/timing_blocks.h"

using namespace sumbench;

namespace {

std::string printed_line(const char* format, cycle_count result) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) {
    ADD_FAILURE() << "tmpfile failed";
    return {};
  }
  print_cycle_report_line(file, format, result);
  // The stream must be repositioned between writing and reading; this also flushes the line and
  // returns to its start.
  std::rewind(file);
  std::string text;
  // An int holds EOF apart from every byte value, which a char could not.
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
    text.push_back(static_cast<char>(c));
  }
  std::fclose(file);
  return text;
}

struct report_case {
  cycle_count result;
  const char* format;
  const char* expected;
};

// In the wrapping rows, -0x80000001 has the low bits 0x7FFFFFFF and so prints as 2147483647.
constexpr report_case REPORT_CASES[] = {
    {0, REPORT_FORMAT_AT_0, "\n0\t0 cycles\n"},
    {16, REPORT_FORMAT_AT_99, "99\t16 cycles\n"},
    {-74, REPORT_FORMAT_AT_0, "\n0\t-74 cycles\n"},
    {-74, REPORT_FORMAT_AT_99, "99\t-74 cycles\n"},
    {MIN_SENTINEL, REPORT_FORMAT_AT_99, "99\t2000000000 cycles\n"},
    // Outside the 32-bit range: the low 32 bits, read as signed.
    {0x100000005LL, REPORT_FORMAT_AT_0, "\n0\t5 cycles\n"},
    {0x80000000LL, REPORT_FORMAT_AT_99, "99\t-2147483648 cycles\n"},
    {-0x80000001LL, REPORT_FORMAT_AT_99, "99\t2147483647 cycles\n"},
    {-0x100000000LL, REPORT_FORMAT_AT_0, "\n0\t0 cycles\n"},
};

TEST(CycleReport, LinesKeepTheirFormatForAnyResult) {
  for (const report_case& c : REPORT_CASES) {
    EXPECT_EQ(printed_line(c.format, c.result), c.expected) << "result " << c.result;
  }
}

}  // namespace
