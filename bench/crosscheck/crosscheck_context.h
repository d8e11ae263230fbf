// What the cross-check records before its benchmarks, in the library's
// context: what decides how far single-call tick figures can be trusted on
// this machine (the counter's rate and step, the cost of an empty sample),
// the processor, the build and its description (the kernels, the counts).
#pragma once

namespace sumbench {

// False where the description could not be put into words (no temporary
// file); errno says why.
[[nodiscard]] bool record_context();

}  // namespace sumbench
