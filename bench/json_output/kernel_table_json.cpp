/*
 * Derives every kernel's description from the KERNELS table, so that an entry added there appears
 * in the JSON without a change here. The array goes into an object that the caller has already
 * opened and will close.
 */
#include "json_output/kernel_table_json.h"

#include <string_view>

namespace sumbench {

namespace {

const char* growth_name(stated_growth growth) {
  return growth == stated_growth::linear ? "linear" : "constant";
}

}  // namespace

std::string benchmark_name(const kernel_entry& kernel) {
  std::string_view function(kernel.symbol);
  // Parameters are cut first, so that a :: inside a parameter type is not taken for the function's
  // scope: a::f(b::c) becomes f, then BM_f. Without a parenthesis the whole symbol is kept.
  function = function.substr(0, function.find('('));
  const std::size_t scope = function.rfind("::");
  if (scope != std::string_view::npos) {
    function.remove_prefix(scope + 2);
  }
  std::string name("BM_");
  name.append(function);
  return name;
}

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
    json_key(json, "benchmark");
    json_string(json, benchmark_name(kernel).c_str());
    json_end_object(json);
  }
  json_end_array(json);
}

}  // namespace sumbench
