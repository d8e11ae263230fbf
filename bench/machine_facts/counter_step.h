// The time-stamp counter's step, which the companions record beside their
// figures: no single reading resolves less.
#pragma once

#include <cstdint>
#include <span>

namespace sumbench {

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

}  // namespace sumbench
