// sumbench-latency: what one call of each sum kernel costs, resolved below
// the counter's step, with a 95% interval, in core cycles and in ticks.
//
// A sample is the difference of two counter reads, fenced and inline, with
// only the argument load and the call between them (cpu/fenced_call.h).
// Empty samples (the two reads alone) and kernel samples are taken in turn,
// so that drift and interruptions hit both alike; the statistics are in
// latency_statistics.h.
//
// Every run also times chains of dependent instructions of known cost,
// called like the kernels: the view's own check of its accuracy on the
// machine at hand. And it fills the run with its batches, round after round,
// and takes them on every processor it may use in turn, so that its
// interval covers the host's changing states and not only one stretch or one
// core of them.
//
// A tick is one step of the time-stamp counter, which runs at a fixed rate: a
// slice of time, not a core cycle, and the host's clock moves the ticks a
// call takes. Cycles per tick are measured in every round, by timing a long
// chain of dependent single-cycle additions, and every batch is read in its
// own round's cycles: cycles follow the work.
//
// The files: latency_options (the command line), latency_sampling (what is
// timed and how), latency_run (the run and its results), latency_table and
// latency_json (the renderings).
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "latency/latency_options.h"
#include "latency/latency_render.h"
#include "latency/latency_run.h"
#include "latency/level_splits.h"
#include "latency/process_merge.h"
#include "platform/platform.h"

using namespace sumbench;

namespace {

// Standard output written out whole, or one line that says why not: for the
// help, the version and the description as for the run's own output.
int status_after_output() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fprintf(stderr, "%s: write error: %s\n", NAME, std::strerror(errno != 0 ? errno : EIO));
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  options chosen{};
  const int parsed = parse_options(argc, argv, chosen);
  if (parsed != 0) {
    return parsed < 0 ? status_after_output() : parsed;
  }
  if (chosen.pin) {
    const char* reason = pin_to_processor(chosen.processor);
    if (reason != nullptr) {
      std::fprintf(stderr, "%s: cannot run on CPU %u only: %s\n", NAME, chosen.processor, reason);
      return EXIT_FAILURE;
    }
  }
  if (chosen.levels) {
    const int status = print_level_splits();
    return status == EXIT_SUCCESS ? status_after_output() : status;
  }
  static run_report report{};
  if (chosen.merge) {
    std::string error;
    if (!merge_process_runs(std::span(chosen.merge_files, chosen.merge_total), report, error)) {
      std::fprintf(stderr, "%s: %s\n", NAME, error.c_str());
      return EXIT_FAILURE;
    }
    if (chosen.json) {
      print_json(report);
    } else {
      print_table(report);
    }
    return status_after_output();
  }
  plan_run(report, chosen);
  if (!take_run(report, chosen.count_total)) {
    std::fprintf(stderr, "%s: cannot run on CPU %u: %s\n", NAME, report.failed_processor,
                 report.failure);
    return EXIT_FAILURE;
  }
  if (chosen.json) {
    print_json(report);
  } else {
    print_table(report);
  }
  if (stderr_is_terminal()) {
    // Where progress was shown: how long the whole run took.
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - started;
    std::fprintf(stderr, "%s: the run took %.0f s\n", NAME, taken.count());
  }
  return status_after_output();
}
