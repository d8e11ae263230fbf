// Calls one sum kernel exactly once, for counting what that one call
// executes (scripts/count-instructions runs this under Valgrind).
//
// Usage: sumbench-one-call looped|closed N
//        sumbench-one-call --compiler
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/machine_facts.h"
#include "kernels/sum_kernels.h"

namespace {

constexpr int EXIT_USAGE = 2;

bool parse_count(const char* text, std::int32_t& count) {
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < INT32_MIN || value > INT32_MAX) {
    return false;
  }
  count = static_cast<std::int32_t>(value);
  return true;
}

int usage() {
  std::fprintf(stderr, "usage: sumbench-one-call looped|closed N | --compiler\n");
  return EXIT_USAGE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--compiler") == 0) {
    std::printf("%s\n", compiler_name());
    return EXIT_SUCCESS;
  }
  std::int32_t count = 0;
  if (argc != 3 || !parse_count(argv[2], count)) {
    return usage();
  }
  sum_kernel* kernel = nullptr;
  if (std::strcmp(argv[1], "looped") == 0) {
    kernel = sum_multiples_looped;
  } else if (std::strcmp(argv[1], "closed") == 0) {
    kernel = sum_multiples_closed;
  } else {
    return usage();
  }
  // Printed, so that the call is needed.
  std::printf("%d\n", kernel(count));
  return EXIT_SUCCESS;
}
