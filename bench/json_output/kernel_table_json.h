// The kernel table as every companion describes it in its JSON: each kernel's
// name, label, symbol and stated growth, in the table's order.
#pragma once

#include "json_output/json_writer.h"

namespace sumbench {

// Writes "kernels": [...] into the open object.
void write_kernel_table(json_writer& json);

}  // namespace sumbench
