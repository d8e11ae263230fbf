/*
 * Passes fixed constants and tables through the JSON writer into a single object, timing nothing.
 * Keys appear in the order of the calls here, and each begin call needs its matching end call,
 * because the writer does not check the pairing.
 */
#include "json_output/description_json.h"

#include <cstddef>

#include "driver/benchmark_phase.h"
#include "driver/timing_blocks.h"
#include "json_output/kernel_table_json.h"
#include "machine_facts/compiler_name.h"

namespace sumbench {

void write_description(json_writer& json) {
  json_begin_object(json);
  json_key(json, "compiler");
  json_string(json, compiler_name());
  json_key(json, "block_length");
  json_integer(json, BLOCK_LENGTH);
  json_key(json, "settle_pause_ms");
  json_integer(json, SETTLE_PAUSE_MS);
  // Writes its own "kernels" key, so no key may be pending at this point.
  write_kernel_table(json);
  json_key(json, "blocks");
  json_begin_array(json);
  // Goes by index because block_kernel_name takes the block's position, which must match the entry
  // read from TIMING_BLOCKS.
  for (std::size_t block = 0; block < TIMING_BLOCK_COUNT; ++block) {
    json_begin_object(json);
    json_key(json, "kernel");
    json_string(json, block_kernel_name(block));
    json_key(json, "n");
    json_integer(json, TIMING_BLOCKS[block].argument);
    json_end_object(json);
  }
  json_end_array(json);
  json_key(json, "growing_counts");
  json_begin_array(json);
  for (const std::int32_t n : GROWING_COUNTS) {
    json_integer(json, n);
  }
  json_end_array(json);
  json_end_object(json);
  json_end_document(json);
}

}  // namespace sumbench
