/*
 * Checks two formatting rules against tables of known results: the text of a cycle report line,
 * and how many decimals a figure needs beside its interval. Each test loops over its table with
 * EXPECT_EQ, so a failing row is reported with its result or name and the later rows still run.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "driver/benchmark_phase.h"
#include "driver/timing_blocks.h"
#include "latency/figure_digits.h"

using namespace sumbench;

namespace {

// The printer writes to a stdio stream, so its text is caught in a temporary file and read back.
// Without that file the test is marked failed and the text is empty.
std::string printed_line(const char* format, cycle_count result) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) {
    ADD_FAILURE() << "tmpfile failed";
    return {};
  }
  print_cycle_report_line(file, format, result);
  // A stream must be repositioned between writing and reading; this also starts the read at the
  // first byte.
  std::rewind(file);
  std::string text;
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

// The latency view's comparisons: the same cases as the scripts' rule in
// tests/figures_tests.py, and the decimals each gives.
struct digits_case {
  const char* name;
  double value;
  double low;
  double high;
  int digits;
  // Empty when the figure is compared with nothing; otherwise a bound must not round onto this
  // value.
  std::optional<double> reference;
  int expected;
};

// In the first row two decimals show 1.54 three times, while three show 1.541, 1.540 and 1.543.
// The last row's bounds still coincide at six, where the count stops.
constexpr digits_case DIGITS_CASES[] = {
    {"bounds that two decimals show as the figure", 1.5412, 1.5401, 1.5433, 2, {}, 3},
    {"no spread to show", 14.0, 14.0, 14.0, 1, {}, 1},
    {"apart at the digits asked for", -0.04, -0.2, 0.1, 1, {}, 1},
    {"bounds above 1 that round to it", 1.0025, 1.0003, 1.0049, 3, 1.0, 4},
    {"a bound above 1 that rounds to it", 0.9990, 0.9979, 1.0004, 3, 1.0, 4},
    {"a wide interval", 1.2, 1.1, 1.3, 3, 1.0, 3},
    {"a bound below 1 that rounds to it", 1.004, 0.998, 1.010, 2, 1.0, 3},
    {"one bound the figure itself", 1.5, 1.5, 1.5004, 2, {}, 4},
    {"the most digits a bound may need", 1.0, 1.0, 1.00004, 2, {}, 5},
    {"bounds no digits tell apart", 1.0, 1.0 + 1e-9, 1.0 + 2e-9, 2, 1.0, 6},
};

TEST(IntervalDigits, TellAFigureFromItsBoundsAndKeepARatiosSideOfOne) {
  for (const digits_case& c : DIGITS_CASES) {
    EXPECT_EQ(interval_digits(c.value, c.low, c.high, c.digits, c.reference), c.expected) << c.name;
  }
}

}  // namespace
