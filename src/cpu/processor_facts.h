// What the companions record about the machine and the build beside their
// figures: enough to tell one machine's results from another's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace sumbench {

// The processor's brand string from CPUID, without leading blanks, into
// `brand` (at most `capacity` - 1 characters); "unknown" where there is none.
void processor_brand(char* brand, std::size_t capacity);

// CPUID's hypervisor-present bit: the figures come from a virtual machine.
bool hypervisor_present();

// The counter runs at one rate in every power state (CPUID 0x80000007 EDX 8).
bool invariant_counter();

// RDTSCP is there (CPUID 0x80000001 EDX 27).
bool rdtscp_available();

// The counter's step from differences of two reads with varying work between
// them (sorted in place). Every difference is a whole number of steps, and
// the read itself may cost more than one: the step is the spacing of the
// values the differences take, not the smallest of them. A counter whose
// rate is scaled moves by steps that alternate (24 and 25 ticks, say): values
// one tick apart count as one, and the step comes out as their mean spacing.
// 1 for a counter that resolves single ticks; 0 when it cannot be told.
double counter_quantum(std::span<std::int64_t> differences);

// The counter's step in ticks, from fenced reads around varying
// amounts of work: see counter_quantum. 0 when it cannot be told.
double measure_counter_step_ticks();

// The compiler that built this program, with its version ("GCC 12.2.0").
const char* compiler_name();

}  // namespace sumbench
