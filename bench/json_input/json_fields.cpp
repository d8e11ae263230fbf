/*
 * Looks up members of a parsed JSON object, checks their type and value, and on failure writes a
 * message into the string that the caller's json_reading refers to. The typed readers go through
 * need, which finds the member and tests its type, and then apply their own tests to the value.
 * Results come back through reference parameters, so the returned bool has to be checked before
 * they are used.
 */
#include "json_input/json_fields.h"

#include <cmath>

namespace sumbench {

// The constant false lets a caller end with return fail(...) or place the call after ||.
bool fail(json_reading& in, const std::string& field, const std::string& what) {
  if (in.error.empty()) {
    in.error = std::string(in.path) + ": " + field + ": " + what;
  }
  return false;
}

std::string field_of(const std::string& at, const char* key) {
  return at.empty() ? key : at + "." + key;
}

// The result can serve as `at` one level down: item_of("lines", 2) gives "lines[2]", and field_of
// on that with "n" gives "lines[2].n".
std::string item_of(const std::string& at, std::size_t index) {
  return at + "[" + std::to_string(index) + "]";
}

// The member `key` of `object`, of `type` (or null where `nullable`).
const json_value* need(json_reading& in, const json_value& object, const std::string& at,
                       const char* key, json_type type, bool nullable) {
  const json_value* found = member(object, key);
  if (found == nullptr) {
    fail(in, field_of(at, key), "missing");
    return nullptr;
  }
  // A null let through by `nullable` is returned like any other match, so the caller still has to
  // look at its type.
  if (found->type != type && !(nullable && found->type == json_type::null)) {
    fail(in, field_of(at, key),
         std::string("expected ") + type_word(type) + ", found " + type_word(found->type));
    return nullptr;
  }
  return found;
}

bool number(json_reading& in, const json_value& object, const std::string& at, const char* key,
            double& value, bool* present) {
  // Passing `present` is what makes null acceptable. On null, value is overwritten all the same,
  // so the caller must go by *present.
  const json_value* found = need(in, object, at, key, json_type::number, present != nullptr);
  if (found == nullptr) {
    return false;
  }
  if (present != nullptr) {
    *present = found->type == json_type::number;
  }
  value = found->number;
  return true;
}

bool whole(json_reading& in, const json_value& object, const std::string& at, const char* key,
           std::size_t& value) {
  double read = 0;
  if (!number(in, object, at, key, read)) {
    return false;
  }
  // Tested before the cast, since a negative double such as -1 has no size_t value. 2.5 fails
  // because its floor is 2; 1e15 itself passes, and lies below 2^53, up to which doubles hold
  // whole numbers exactly.
  if (read < 0 || read != std::floor(read) || read > 1e15) {
    return fail(in, field_of(at, key), "not a whole number");
  }
  value = static_cast<std::size_t>(read);
  return true;
}

bool flag(json_reading& in, const json_value& object, const std::string& at, const char* key,
          bool& value) {
  const json_value* found = need(in, object, at, key, json_type::boolean);
  if (found != nullptr) {
    value = found->boolean;
  }
  return found != nullptr;
}

bool text_is(json_reading& in, const json_value& object, const std::string& at, const char* key,
             const char* expected) {
  const json_value* found = need(in, object, at, key, json_type::string);
  if (found == nullptr) {
    return false;
  }
  if (found->text != expected) {
    return fail(in, field_of(at, key),
                "\"" + found->text + "\", where this build's is \"" + expected + "\"");
  }
  return true;
}

// [low, high], or null (`present` false).
bool interval(json_reading& in, const json_value& object, const std::string& at, const char* key,
              double& low, double& high, bool& present) {
  const json_value* found = need(in, object, at, key, json_type::array, true);
  if (found == nullptr) {
    return false;
  }
  present = found->type == json_type::array;
  // Null is a success that leaves low and high as they were.
  if (!present) {
    return true;
  }
  if (found->items.size() != 2 || found->items[0].type != json_type::number ||
      found->items[1].type != json_type::number) {
    return fail(in, field_of(at, key), "not an interval of two numbers");
  }
  low = found->items[0].number;
  high = found->items[1].number;
  // Equal ends pass. On failure low and high have already been assigned.
  return low <= high || fail(in, field_of(at, key), "the interval's low lies above its high");
}

}  // namespace sumbench
