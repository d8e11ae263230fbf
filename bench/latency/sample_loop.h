// The loop that takes a line's samples: an empty sample, then one around a
// call, in turn, with the stamps inline (see cpu/fenced_call.h), after a few
// of them dropped. A template
// on the function called, so that the call is direct and its target named in
// the code; instantiated for the kernels of the table, their copies at other
// places (placed_kernels.cpp) and the chains of known cost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "cpu/fenced_call.h"
#include "latency/latency_sampling.h"

namespace sumbench {

template <fenced_callee* Function, stop_read Stop>
void take_samples(std::int32_t n, std::span<std::int64_t> empty, std::span<std::int64_t> kernel) {
  for (std::size_t i = 0; i < WARM_SAMPLES; ++i) {
    fenced_empty_ticks<Stop>();
    fenced_call_ticks<Function, Stop>(n);
  }
  for (std::size_t i = 0; i < empty.size(); ++i) {
    empty[i] = fenced_empty_ticks<Stop>();
    kernel[i] = fenced_call_ticks<Function, Stop>(n);
  }
}

// The same for calls in a stream: each kernel sample STREAM_CALLS calls back
// to back, after WARM_STREAM_SAMPLES of them dropped.
template <fenced_callee* Function, stop_read Stop>
void take_stream_samples(std::int32_t n, std::span<std::int64_t> empty,
                         std::span<std::int64_t> kernel) {
  for (std::size_t i = 0; i < WARM_STREAM_SAMPLES; ++i) {
    fenced_empty_ticks<Stop>();
    fenced_stream_ticks<Function, Stop, STREAM_CALLS>(n);
  }
  for (std::size_t i = 0; i < empty.size(); ++i) {
    empty[i] = fenced_empty_ticks<Stop>();
    kernel[i] = fenced_stream_ticks<Function, Stop, STREAM_CALLS>(n);
  }
}

template <fenced_callee* Function>
constexpr sampler_pair stream_samplers_of() {
  return {take_stream_samples<Function, stop_read::rdtscp>,
          take_stream_samples<Function, stop_read::fenced_rdtsc>};
}

template <fenced_callee* Function>
constexpr sampler_pair samplers_of() {
  return {take_samples<Function, stop_read::rdtscp>,
          take_samples<Function, stop_read::fenced_rdtsc>};
}

}  // namespace sumbench
