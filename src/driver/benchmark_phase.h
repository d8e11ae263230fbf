// The benchmark phase: a settling pause, then four timing blocks, each
// followed by one line of the cycle report.
#pragma once

#include <cstdint>
#include <cstdio>

#include "timing/cycle_sampler.h"

namespace sumbench {

constexpr std::uint32_t SETTLE_PAUSE_MS = 4000;

// The report formats. The count in each line is fixed text, which must name
// its block's argument (checked where the blocks are listed); the empty line
// before each kernel's pair comes from the leading "\n".
constexpr const char* REPORT_FORMAT_AT_0 = "\n0\t%d cycles\n";
constexpr const char* REPORT_FORMAT_AT_99 = "99\t%d cycles\n";

// Pauses, runs the four timing blocks in order and prints the cycle report.
void run_benchmark_phase();

// A block's result as printed: its low 32 bits read as two's complement.
std::int32_t narrow_cycle_count(cycle_count result);

// Prints one report line; returns what fprintf returned.
int print_cycle_report_line(std::FILE* out, const char* format, cycle_count result);

}  // namespace sumbench
