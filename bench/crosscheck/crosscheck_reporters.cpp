#include "crosscheck/crosscheck_reporters.h"

#include <chrono>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <vector>

#include "crosscheck/crosscheck_options.h"

namespace sumbench {

namespace {

// What the library says of itself when it was built unoptimised, and what
// that means here: the loop around each timed call is the library's header
// code, compiled into this program with its optimisation; the library's own
// code runs only between batches of millions of calls.
constexpr const char* DEBUG_LIBRARY_WARNING = "Library was built as DEBUG";
constexpr const char* DEBUG_LIBRARY_NOTE =
    "(The warning above is about Google Benchmark's own code, which runs between batches of\n"
    "calls. The loop around each timed call is compiled into sumbench-crosscheck with its\n"
    "build's optimisation, so the figures per call are not those of a debug build.)\n";

// A reporter of the library's kind that notes in `written` whether its stream
// took every byte, and shows progress on standard error where asked.
template <typename Reporter>
class checked_reporter : public Reporter {
 public:
  template <typename... Arguments>
  checked_reporter(bool& written, bool progress, Arguments... arguments)
      : Reporter(arguments...), written_(written), progress_(progress) {}

  void ReportRuns(const std::vector<benchmark::BenchmarkReporter::Run>& runs) override {
    Reporter::ReportRuns(runs);
    if (progress_ && !runs.empty()) {
      std::fprintf(stderr, "\r\033[K%s: %s", NAME, runs.back().benchmark_name().c_str());
      std::fflush(stderr);
    }
  }

  // Debian's library is built unoptimised, and its console reporter says so
  // among the machine's facts; what that means for these figures is said
  // beside it.
  bool ReportContext(const benchmark::BenchmarkReporter::Context& context) override {
    std::ostream& errors = this->GetErrorStream();
    std::ostringstream facts;
    this->SetErrorStream(&facts);
    const bool reported = Reporter::ReportContext(context);
    this->SetErrorStream(&errors);
    errors << facts.str();
    if (facts.str().find(DEBUG_LIBRARY_WARNING) != std::string::npos) {
      errors << DEBUG_LIBRARY_NOTE;
    }
    return reported;
  }

  void Finalize() override {
    Reporter::Finalize();
    this->GetOutputStream().flush();
    written_ = this->GetOutputStream().good();
    if (progress_) {
      const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - started_;
      std::fprintf(stderr, "\r\033[K%s: the benchmarks took %.0f s\n", NAME, taken.count());
      std::fflush(stderr);
    }
  }

 private:
  bool& written_;
  bool progress_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace

std::unique_ptr<benchmark::BenchmarkReporter> reporter_for(const std::string& format, bool& written,
                                                           bool progress, bool colour) {
  if (format == "json") {
    return std::make_unique<checked_reporter<benchmark::JSONReporter>>(written, progress);
  }
  const auto options =
      colour ? benchmark::ConsoleReporter::OO_ColorTabular : benchmark::ConsoleReporter::OO_Tabular;
  return std::make_unique<checked_reporter<benchmark::ConsoleReporter>>(written, progress, options);
}

}  // namespace sumbench
