// What is measured, as the companions describe it to the scripts: the
// compiler, the block length, the program's settling pause, the kernel table,
// the program's timing blocks in the order it prints their lines, and the
// growing counts beyond them.
#pragma once

#include <cstdint>

#include "json_output/json_writer.h"

namespace sumbench {

// The counts at which the cross-check times, and the instruction counter
// counts, how each kernel's cost grows with n: powers of four from 16 to
// 1048576.
constexpr std::int32_t GROWING_COUNTS[] = {16, 64, 256, 1024, 4096, 16384, 65536, 262144, 1048576};

// Writes the whole description as one JSON document.
void write_description(json_writer& json);

}  // namespace sumbench
