// The cross-check's benchmarks: every kernel of the table at the program's
// counts, at the growing counts the description gives, and each kernel of
// constant cost at every remainder.
#pragma once

namespace sumbench {

void register_kernels();

}  // namespace sumbench
