// The kernel table as every companion describes it in its JSON: each kernel's
// name, label, symbol, stated growth and the name of its benchmarks in the
// cross-check, in the table's order.
#pragma once

#include <string>

#include "json_output/json_writer.h"
#include "kernels/kernel_table.h"

namespace sumbench {

// A kernel's benchmarks are named after its function, without its namespace
// or parameters: BM_ and the function's own name.
std::string benchmark_name(const kernel_entry& kernel);

// Writes "kernels": [...] into the open object.
void write_kernel_table(json_writer& json);

}  // namespace sumbench
