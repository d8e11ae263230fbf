// JSON read back: the latency view reads what its own processes printed, to
// judge their figures together. A document is read whole into a tree; a
// reader asks for each member by name and says which one it lacked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sumbench {

enum class json_type { null, boolean, number, string, array, object };

struct json_value {
  json_type type = json_type::null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<std::string> keys;  // an object's, in order
  std::vector<json_value> items;  // an array's items, or an object's values
};

// The whole of `text` as one value; false, with `error` saying where and
// what ("byte 120: a string not closed"), where it is not JSON or holds a
// key twice in one object.
bool parse_json(std::string_view text, json_value& document, std::string& error);

// The file's bytes; false, with `error` saying why (the system's words).
bool read_whole_file(const char* path, std::string& contents, std::string& error);

// An object's member, or nullptr where it has none (or is no object).
const json_value* member(const json_value& object, std::string_view key);

const char* type_word(json_type type);

}  // namespace sumbench
