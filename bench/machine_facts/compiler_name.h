// The build's compiler, which the companions record beside their figures.
#pragma once

namespace sumbench {

// The compiler that built this program, with its version ("GCC 12.2.0").
const char* compiler_name();

}  // namespace sumbench
