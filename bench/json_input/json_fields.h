// A document's members read with a check each: a member missing or of
// another type, a number that is not whole, an interval whose low lies above
// its high, each fails with the file and the field named
// ("run.json: lines[2].ci95_cycles: the interval's low lies above its high").
// The first failure is kept; every later read fails too.
#pragma once

#include <cstddef>
#include <string>

#include "json_input/json_reader.h"

namespace sumbench {

struct json_reading {
  const char* path;
  std::string& error;
};

// Keeps "PATH: FIELD: WHAT" where nothing failed before; false.
bool fail(json_reading& in, const std::string& field, const std::string& what);

// "at.key" (or "key" at the top), and "at[index]".
std::string field_of(const std::string& at, const char* key);
std::string item_of(const std::string& at, std::size_t index);

// The member `key` of `object`, of `type` (or null where `nullable`), or
// nullptr.
const json_value* need(json_reading& in, const json_value& object, const std::string& at,
                       const char* key, json_type type, bool nullable = false);
// A number; null too where `present` is given (and set).
bool number(json_reading& in, const json_value& object, const std::string& at, const char* key,
            double& value, bool* present = nullptr);
bool whole(json_reading& in, const json_value& object, const std::string& at, const char* key,
           std::size_t& value);
bool flag(json_reading& in, const json_value& object, const std::string& at, const char* key,
          bool& value);
// A string equal to `expected`.
bool text_is(json_reading& in, const json_value& object, const std::string& at, const char* key,
             const char* expected);
// [low, high] with low <= high, or null (`present` false).
bool interval(json_reading& in, const json_value& object, const std::string& at, const char* key,
              double& low, double& high, bool& present);

}  // namespace sumbench
