// A kernel line's figure over the copies of the kernel at every placement:
// what where the code sits moves, counted in the line's interval.
#pragma once

#include <span>

#include "latency/latency_statistics.h"

namespace sumbench {

// A line's figure over its placements: the mean of the placements' cycles,
// and an interval whose half-width joins the line's own (from its batches,
// each of every placement) and Student's over the placements, so that it
// counts what placement alone moves. Invalid with fewer than two placements
// that read.
cycles_estimate over_placements(const cycles_estimate& pooled,
                                std::span<const cycles_estimate> placed);
// The largest placement's cycles over the smallest's, less 1 (0 without two).
double placement_spread(std::span<const cycles_estimate> placed);

}  // namespace sumbench
