// Every kernel of the table once more, its entry SUMBENCH_PLACEMENT bytes into
// a 64-byte cache line (that many bytes of padding before it, never run),
// with the samplers that call it, one at a time and in a stream: compiled
// once per placement, its loops aligned as the build says for it (see
// latency/placements.h).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "cpu/target.h"
#include "kernels/kernel_table.h"
#include "latency/placements.h"
#include "latency/sample_loop.h"

#ifndef SUMBENCH_PLACEMENT
#error "placed_kernels.cpp: compile it with SUMBENCH_PLACEMENT, the entry's offset"
#endif

// SUMBENCH_PLACEMENT bytes of padding, never run, between the cache line's
// start and the function's entry.
#define SUMBENCH_ENTRY_AFTER_PADDING \
  __attribute__((patchable_function_entry(SUMBENCH_PLACEMENT, SUMBENCH_PLACEMENT)))
#define SUMBENCH_JOINED(name, offset) name##offset
#define SUMBENCH_AT(name, offset) SUMBENCH_JOINED(name, offset)

namespace sumbench {

namespace {

// Kernel is the copy's row of the table, its body a template argument: the
// call of it is then direct, and so inlined, at every level of optimisation.
template <std::size_t Kernel, sum_kernel* Body = KERNELS[Kernel].body>
SUMBENCH_OUT_OF_LINE SUMBENCH_CACHE_LINE_ALIGNED SUMBENCH_ENTRY_AFTER_PADDING std::int32_t
placed_copy(std::int32_t n) {
  return Body(n);
}

template <std::size_t... Kernel>
constexpr std::array<sampler_pair, KERNEL_COUNT> placed_samplers(
    std::index_sequence<Kernel...> /*kernels*/) {
  return {samplers_of<placed_copy<Kernel>>()...};
}

template <std::size_t... Kernel>
constexpr std::array<sampler_pair, KERNEL_COUNT> placed_stream_samplers(
    std::index_sequence<Kernel...> /*kernels*/) {
  return {stream_samplers_of<placed_copy<Kernel>>()...};
}

constexpr std::array<sampler_pair, KERNEL_COUNT> SAMPLERS =
    placed_samplers(std::make_index_sequence<KERNEL_COUNT>());
constexpr std::array<sampler_pair, KERNEL_COUNT> STREAM_SAMPLERS =
    placed_stream_samplers(std::make_index_sequence<KERNEL_COUNT>());

}  // namespace

std::span<const sampler_pair, KERNEL_COUNT> SUMBENCH_AT(samplers_at_, SUMBENCH_PLACEMENT)();

std::span<const sampler_pair, KERNEL_COUNT> SUMBENCH_AT(samplers_at_, SUMBENCH_PLACEMENT)() {
  return SAMPLERS;
}

std::span<const sampler_pair, KERNEL_COUNT> SUMBENCH_AT(stream_samplers_at_, SUMBENCH_PLACEMENT)();

std::span<const sampler_pair, KERNEL_COUNT> SUMBENCH_AT(stream_samplers_at_, SUMBENCH_PLACEMENT)() {
  return STREAM_SAMPLERS;
}

}  // namespace sumbench
