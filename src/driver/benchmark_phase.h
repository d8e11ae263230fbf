// The benchmark phase: a settling pause, then the timing blocks, each
// followed by one line of the cycle report (driver/timing_blocks.h).
#pragma once

#include <cstdint>
#include <cstdio>

#include "timing/cycle_sampler.h"

namespace sumbench {

constexpr std::uint32_t SETTLE_PAUSE_MS = 4000;

// Pauses, runs the timing blocks in order and prints the cycle report.
void run_benchmark_phase();

// A block's result as printed: its low 32 bits read as two's complement.
std::int32_t narrow_cycle_count(cycle_count result);

// Prints one report line; returns what fprintf returned.
int print_cycle_report_line(std::FILE* out, const char* format, cycle_count result);

}  // namespace sumbench
