/*
 * Runs t_quantile and quantile over the text table INTERVAL_MATH_CASES, one case to a line, then
 * checks where t_quantile turns infinite.
 */
#include "latency/interval_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "interval_math_cases.h"

namespace {

using sumbench::quantile;
using sumbench::t_quantile;

// The same table the scripts' intervals are checked against.
TEST(IntervalMath, AgreesWithTheTableOfCasesToTheFourthDecimal) {
  std::istringstream cases(INTERVAL_MATH_CASES);
  std::string line;
  int checked = 0;
  while (std::getline(cases, line)) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    std::istringstream fields(line);
    std::string kind;
    double expected = 0;
    // The line's first letter picks the function: t for t_quantile, anything else for quantile.
    if (line[0] == 't') {
      double probability = 0;
      std::size_t degrees = 0;
      fields >> kind >> probability >> degrees >> expected;
      // Half a unit of the fourth decimal, the most that rounding the expected value can add.
      EXPECT_NEAR(t_quantile(probability, degrees), expected, 5e-5) << line;
    } else {
      double fraction = 0;
      std::string listed;
      // Extraction stops at white space, so the comma-separated values must hold no spaces.
      fields >> kind >> fraction >> listed >> expected;
      std::vector<double> values;
      std::istringstream items(listed);
      for (std::string item; std::getline(items, item, ',');) {
        values.push_back(std::strtod(item.c_str(), nullptr));
      }
      EXPECT_NEAR(quantile(values, fraction), expected, 5e-5) << line;
    }
    ++checked;
  }
  // Without this, a table with no cases would pass.
  EXPECT_GT(checked, 0);
}

TEST(IntervalMath, NoDegreesOfFreedomGiveNoInterval) {
  EXPECT_TRUE(std::isinf(t_quantile(0.975, 0)));
  // Probability 1 is infinite even with degrees to spare.
  EXPECT_TRUE(std::isinf(t_quantile(1.0, 5)));
}

}  // namespace
