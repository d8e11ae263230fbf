#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "kernels/sum_kernels.h"

using namespace sumbench;

namespace {

// k(k+1)/2 modulo 2^64, halving the even factor first so nothing is lost.
std::uint64_t triangular(std::uint64_t k) {
  return k % 2 == 0 ? (k / 2) * (k + 1) : k * ((k + 1) / 2);
}

// Sum of the multiples of 3 or 5 below n, by inclusion and exclusion: an
// independent route to the same value, modulo 2^32, read as signed.
std::int32_t reference_sum(std::uint32_t n) {
  if (n == 0) {
    return 0;
  }
  const std::uint64_t last = n - 1ULL;
  const std::uint64_t total =
      3 * triangular(last / 3) + 5 * triangular(last / 5) - 15 * triangular(last / 15);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(total));
}

struct known_sum {
  std::int32_t n;
  std::int32_t sum;
};

constexpr known_sum KNOWN_SUMS[] = {
    {0, 0},   {1, 0},   {2, 0},   {3, 0},    {4, 3},     {5, 3},     {6, 8},
    {7, 14},  {8, 14},  {9, 14},  {10, 23},  {11, 33},   {12, 33},   {13, 45},
    {14, 45}, {15, 45}, {16, 60}, {30, 195}, {98, 2219}, {99, 2219}, {100, 2318},
};

TEST(SumKernels, BothFormsGiveTheKnownSums) {
  for (const known_sum& known : KNOWN_SUMS) {
    EXPECT_EQ(sum_multiples_looped(known.n), known.sum) << "looped, n = " << known.n;
    EXPECT_EQ(sum_multiples_closed(known.n), known.sum) << "closed, n = " << known.n;
  }
}

TEST(SumKernels, ReferenceAgreesWithBruteForce) {
  std::uint32_t sum = 0;
  for (std::uint32_t n = 0; n < 5000; ++n) {
    EXPECT_EQ(reference_sum(n), static_cast<std::int32_t>(sum)) << "n = " << n;
    if (n % 3 == 0 || n % 5 == 0) {
      sum += n;
    }
  }
}

TEST(SumKernels, BothFormsMatchTheReferenceOverALongRange) {
  for (std::int32_t n = 0; n <= 200000; ++n) {
    const std::int32_t expected = reference_sum(static_cast<std::uint32_t>(n));
    ASSERT_EQ(sum_multiples_looped(n), expected) << "n = " << n;
    ASSERT_EQ(sum_multiples_closed(n), expected) << "n = " << n;
  }
}

// Around each count where a 32-bit intermediate first wraps: the true sum
// passing INT32_MAX (95,936), the block product passing 2^32 (983,054/055),
// the end of its first odd wrap (1,390,244), and the top of the signed range.
TEST(SumKernels, BothFormsStayExactAcrossTheWrapEdges) {
  constexpr std::int32_t EDGES[] = {95936,
                                    983054,
                                    983055,
                                    1390244,
                                    1390245,
                                    100000000,
                                    std::numeric_limits<std::int32_t>::max() - 20};
  for (const std::int32_t edge : EDGES) {
    for (std::int64_t wide = edge - 20LL; wide <= edge + 20LL; ++wide) {
      const auto n = static_cast<std::int32_t>(wide);
      const std::int32_t expected = reference_sum(static_cast<std::uint32_t>(n));
      EXPECT_EQ(sum_multiples_closed(n), expected) << "closed, n = " << n;
      if (edge < 2000000) {
        EXPECT_EQ(sum_multiples_looped(n), expected) << "looped, n = " << n;
      }
    }
  }
  // The loop form is O(n): check it once at the very top of its range.
  constexpr std::int32_t TOP = std::numeric_limits<std::int32_t>::max();
  EXPECT_EQ(sum_multiples_looped(TOP), reference_sum(static_cast<std::uint32_t>(TOP)));
}

TEST(SumKernels, TrueSumFirstExceedsInt32MaxAt95936) {
  EXPECT_GT(sum_multiples_looped(95935), 0);
  EXPECT_LT(sum_multiples_looped(95936), 0);
}

TEST(SumKernels, LoopedFormIsZeroForEveryNegativeCount) {
  constexpr std::int32_t NEGATIVES[] = {-1,
                                        -2,
                                        -3,
                                        -14,
                                        -15,
                                        -16,
                                        -99,
                                        -1000000,
                                        std::numeric_limits<std::int32_t>::min() + 1,
                                        std::numeric_limits<std::int32_t>::min()};
  for (const std::int32_t n : NEGATIVES) {
    EXPECT_EQ(sum_multiples_looped(n), 0) << "n = " << n;
  }
}

// The closed form reads the same bits as unsigned: a negative count stands
// for a count above INT32_MAX, up to 2^32 - 1.
TEST(SumKernels, ClosedFormReadsNegativeCountsAsLargeUnsignedCounts) {
  constexpr std::uint32_t UNSIGNED_COUNTS[] = {0x80000000U, 0x80000001U, 0xC0000000U,
                                               0xFFFFFFF0U, 0xFFFFFFFEU, 0xFFFFFFFFU};
  for (const std::uint32_t count : UNSIGNED_COUNTS) {
    for (std::uint32_t offset = 0; offset < 15 && count + offset >= count; ++offset) {
      const std::uint32_t n = count + offset;
      EXPECT_EQ(sum_multiples_closed(static_cast<std::int32_t>(n)), reference_sum(n))
          << "n = " << n;
    }
  }
}

}  // namespace
