// JSON on a stream, for every companion that prints it: commas, nesting and
// the escaping of strings are the writer's, so that no caller writes JSON
// text by hand. No memory is allocated: the nesting is a fixed stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace sumbench {

constexpr std::size_t JSON_MAX_DEPTH = 8;

struct json_writer {
  std::FILE* out;
  std::size_t depth;
  bool has_items[JSON_MAX_DEPTH];  // whether the open object or array holds an item yet
  bool after_key;                  // a key was written: its value comes next
};

json_writer json_on(std::FILE* out);

void json_begin_object(json_writer& writer);
void json_end_object(json_writer& writer);
void json_begin_array(json_writer& writer);
void json_end_array(json_writer& writer);
// The key of the next value in the open object.
void json_key(json_writer& writer, const char* key);

void json_string(json_writer& writer, const char* text);
void json_integer(json_writer& writer, std::int64_t value);
void json_size(json_writer& writer, std::size_t value);
// A number with `decimals` digits after the point; null where it is not
// finite or `valid` is false.
void json_number(json_writer& writer, double value, int decimals, bool valid = true);
// `value` as json_number prints it with `decimals`, read back: what a reader
// of the JSON computes with, to the last bit.
double json_number_as_read(double value, int decimals);
void json_bool(json_writer& writer, bool value);
void json_null(json_writer& writer);
// [low, high], or null where `valid` is false.
void json_interval(json_writer& writer, bool valid, double low, double high, int decimals);

// A newline after the last closing brace.
void json_end_document(json_writer& writer);

}  // namespace sumbench
