// What is measured, as the companions describe it to the scripts: the
// compiler, the block length, the program's settling pause, the kernel table
// and the program's timing blocks in the order it prints their lines.
#pragma once

#include "json_output/json_writer.h"

namespace sumbench {

// Writes the whole description as one JSON document.
void write_description(json_writer& json);

}  // namespace sumbench
