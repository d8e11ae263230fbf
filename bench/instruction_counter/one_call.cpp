// Calls sum kernels, each call exactly once, for counting what each one call
// executes: scripts/count-instructions runs this under Valgrind's callgrind,
// which dumps its counts after every call of a kernel, so that one process
// counts them all.
//
// Usage: sumbench-one-call KERNEL N [KERNEL N ...]
//        sumbench-one-call --describe | --compiler
// --describe prints, as JSON, what the scripts need to know: the compiler,
// the block length, the settling pause, the kernel table (name, label,
// symbol, stated growth) and the program's timing blocks in order.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "json_output/description_json.h"
#include "kernels/kernel_table.h"
#include "machine_facts/compiler_name.h"

using namespace sumbench;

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

const kernel_entry* kernel_named(const char* name) {
  for (const kernel_entry& kernel : KERNELS) {
    if (std::strcmp(kernel.name, name) == 0) {
      return &kernel;
    }
  }
  return nullptr;
}

int usage() {
  std::fprintf(stderr,
               "usage: sumbench-one-call KERNEL N [KERNEL N ...] | --describe | "
               "--compiler\n");
  return EXIT_USAGE;
}

// Standard output written out whole, or one line that says why not, as the
// program and the other companions tell it.
int status_after_output() {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fprintf(stderr, "sumbench-one-call: write error: %s\n",
                 std::strerror(errno != 0 ? errno : EIO));
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--compiler") == 0) {
    std::printf("%s\n", compiler_name());
    return status_after_output();
  }
  if (argc == 2 && std::strcmp(argv[1], "--describe") == 0) {
    json_writer json = json_on(stdout);
    write_description(json);
    return status_after_output();
  }
  if (argc < 3 || argc % 2 == 0) {
    return usage();
  }
  // Everything is checked before the first call, so that a bad argument
  // leaves no partial counts.
  for (int i = 1; i < argc; i += 2) {
    std::int32_t count = 0;
    if (kernel_named(argv[i]) == nullptr || !parse_count(argv[i + 1], count)) {
      return usage();
    }
  }
  for (int i = 1; i < argc; i += 2) {
    std::int32_t count = 0;
    const kernel_entry* kernel = kernel_named(argv[i]);
    if (kernel == nullptr || !parse_count(argv[i + 1], count)) {
      return usage();
    }
    // Printed, so that the call is needed.
    std::printf("%d\n", kernel->function(count));
  }
  return status_after_output();
}
