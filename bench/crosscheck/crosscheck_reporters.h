// The reporters the cross-check prints through: the library's own, each
// noting whether its stream took every byte, with progress on standard error
// where asked, and a word on what the library's debug build means here.
#pragma once

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace sumbench {

// The reporter for `format` (console or json); whether everything it wrote
// was written goes to `written`.
std::unique_ptr<benchmark::BenchmarkReporter> reporter_for(const std::string& format, bool& written,
                                                           bool progress, bool colour);

}  // namespace sumbench
