#include "json_output/kernel_table_json.h"

#include "kernels/kernel_table.h"

namespace sumbench {

namespace {

const char* growth_name(stated_growth growth) {
  return growth == stated_growth::linear ? "linear" : "constant";
}

}  // namespace

void write_kernel_table(json_writer& json) {
  json_key(json, "kernels");
  json_begin_array(json);
  for (const kernel_entry& kernel : KERNELS) {
    json_begin_object(json);
    json_key(json, "name");
    json_string(json, kernel.name);
    json_key(json, "label");
    json_string(json, kernel.label);
    json_key(json, "symbol");
    json_string(json, kernel.symbol);
    json_key(json, "growth");
    json_string(json, growth_name(kernel.growth));
    json_end_object(json);
  }
  json_end_array(json);
}

}  // namespace sumbench
