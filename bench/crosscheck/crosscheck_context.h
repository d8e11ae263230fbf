// What the cross-check records before its benchmarks, in the library's
// context: what decides how far single-call tick figures can be trusted on
// this machine (the counter's rate and step, the cost of an empty sample),
// the processor, the build and the kernels.
#pragma once

namespace sumbench {

void record_context();

}  // namespace sumbench
