/*
 * Reads sets of numbers from standard input, one set a line, and prints where each splits into two
 * levels. print_level_splits gathers a line, numbers_of parses it, and split_levels finds the cut
 * in the sorted values. The first bad word ends the run, after the results of earlier lines are
 * already written.
 */
#include "latency/level_splits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "latency/batch_levels.h"
#include "latency/latency_options.h"

namespace sumbench {

namespace {

// The line's numbers into `values`; false at the first that is not one.
bool numbers_of(const std::string& line, std::vector<double>& values, std::string& wrong) {
  values.clear();
  std::size_t at = 0;
  while (true) {
    at = line.find_first_not_of(" \t\r", at);
    if (at == std::string::npos) {
      return true;
    }
    // The last word has no blank after it; the search then gives npos, which min brings back to
    // the line's end.
    const std::size_t end = std::min(line.find_first_of(" \t\r", at), line.size());
    const std::string word = line.substr(at, end - at);
    char* stop = nullptr;
    const double value = std::strtod(word.c_str(), &stop);
    // strtod has to use up the whole word, so "12x" fails, and so do "inf" and "nan".
    if (stop != word.c_str() + word.size() || !std::isfinite(value)) {
      wrong = word;
      return false;
    }
    values.push_back(value);
    at = end;
  }
}

}  // namespace

int print_level_splits() {
  std::vector<double> values;
  std::string line;
  std::size_t number = 0;
  int c = 0;
  while (true) {
    line.clear();
    while ((c = std::getchar()) != EOF && c != '\n') {
      line += static_cast<char>(c);
    }
    // A last line without a newline is still handled; only an empty one at the end of input is
    // not.
    if (c == EOF && line.empty()) {
      return EXIT_SUCCESS;
    }
    ++number;
    std::string wrong;
    if (!numbers_of(line, values, wrong)) {
      std::fprintf(stderr, "%s: standard input, line %zu: not a number: '%s'\n", NAME, number,
                   wrong.c_str());
      return EXIT_FAILURE;
    }
    std::sort(values.begin(), values.end());
    const level_split split = split_levels(values);
    // Numbers only: one object a line, written as it is.
    if (!split.found) {
      std::printf("{\"cut\": null, \"separation\": null}\n");
    } else if (!std::isfinite(split.separation)) {
      // JSON has no infinity, so null stands for it.
      std::printf("{\"cut\": %zu, \"separation\": null}\n", split.cut);
    } else {
      std::printf("{\"cut\": %zu, \"separation\": %.17g}\n", split.cut, split.separation);
    }
    if (c == EOF) {
      return EXIT_SUCCESS;
    }
  }
}

}  // namespace sumbench
