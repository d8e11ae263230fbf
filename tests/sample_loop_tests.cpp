// The latency view's sample loop, around a routine that counts its calls:
// every sample it keeps comes after the dropped ones, all at the line's count.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>

#include "cpu/processor_facts.h"
#include "latency/sample_loop.h"

namespace {

using namespace sumbench;

std::int32_t calls_made = 0;
std::int32_t other_arguments = 0;
constexpr std::int32_t COUNT = 99;

std::int32_t counting_call(std::int32_t n) {
  ++calls_made;
  if (n != COUNT) {
    ++other_arguments;
  }
  return n;
}

TEST(SampleLoop, EverySampleKeptComesAfterTheDroppedOnesAtTheSameCount) {
  for (const sampler take :
       {samplers_of<counting_call>().with_fences, samplers_of<counting_call>().with_rdtscp}) {
    if (take == samplers_of<counting_call>().with_rdtscp && !rdtscp_available()) {
      continue;
    }
    for (const std::size_t kept : {std::size_t{1}, std::size_t{5}}) {
      calls_made = 0;
      other_arguments = 0;
      std::int64_t empty[5] = {-1, -1, -1, -1, -1};
      std::int64_t kernel[5] = {-1, -1, -1, -1, -1};
      take(COUNT, std::span(empty, kept), std::span(kernel, kept));
      EXPECT_EQ(calls_made, static_cast<std::int32_t>(WARM_SAMPLES + kept));
      EXPECT_EQ(other_arguments, 0);
      for (std::size_t i = 0; i < kept; ++i) {
        EXPECT_GE(empty[i], 0);
        EXPECT_GE(kernel[i], 0);
      }
    }
  }
}

}  // namespace
