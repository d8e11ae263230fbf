// The two routines under test. Both return the sum of every integer j with
// 0 <= j < n that is divisible by 3 or by 5, modulo 2^32, read as signed.
#pragma once

#include <cstdint>

namespace sumbench {

// Both forms split 0 .. n-1 into complete blocks of this many integers and a
// remainder of fewer.
inline constexpr std::int32_t BLOCK_LENGTH = 15;

// The shape the sampler and the companions take a kernel in, as a template
// argument: a direct call, never one through a pointer.
using sum_kernel = std::int32_t(std::int32_t);

// Adds up the complete blocks of fifteen one by one. Reads n as signed: every
// count below 1 gives 0.
std::int32_t sum_multiples_looped(std::int32_t n);

// Adds up the complete blocks with a closed formula. Reads the same 32 bits of
// n as unsigned, so a negative count stands for a count above 2^31 - 1.
std::int32_t sum_multiples_closed(std::int32_t n);

}  // namespace sumbench
