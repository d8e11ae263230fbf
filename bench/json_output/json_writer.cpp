/*
 * Prints JSON piece by piece to a stdio stream, with just enough state in the writer to place
 * commas and line breaks. Each value or key passes through start_item, which settles the
 * separator, before its own text goes out. open and close move the depth and use one flag per
 * level to tell a first item from a later one. The caller keeps the order: in an object a key
 * before each value, and an end for each begin.
 */
#include "json_output/json_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace sumbench {

namespace {

// Items this deep and shallower start a line of their own, indented: a
// reader sees one line per view entry, not one line for everything.
constexpr std::size_t LINE_PER_ITEM_DEPTH = 2;

// Whether the object or array open at `depth` (1 the outermost) holds an
// item yet; nesting beyond the stack shares its deepest slot.
bool& holds_items(json_writer& writer, std::size_t depth) {
  // The depth must be at least 1 here, as 0 would wrap round in the subtraction; start_item and
  // close return early at 0, and open raises the depth first.
  return writer.has_items[std::min(depth, JSON_MAX_DEPTH) - 1];
}

// Before a value or a key: the comma after the previous item, and its line.
void start_item(json_writer& writer) {
  // The key already wrote the comma and the indent, so its value adds neither; clearing the flag
  // lets the next key have its own.
  if (writer.after_key) {
    writer.after_key = false;
    return;
  }
  if (writer.depth == 0) {
    return;
  }
  bool& has_items = holds_items(writer, writer.depth);
  if (has_items) {
    std::fputc(',', writer.out);
  }
  // The empty string padded to the depth gives the indent: one space at depth 1, two at depth 2.
  // Deeper items stay on the line, parted by a comma and a space.
  if (writer.depth <= LINE_PER_ITEM_DEPTH) {
    std::fprintf(writer.out, "\n%*s", static_cast<int>(writer.depth), "");
  } else if (has_items) {
    std::fputc(' ', writer.out);
  }
  has_items = true;
}

void open(json_writer& writer, char bracket) {
  start_item(writer);
  std::fputc(bracket, writer.out);
  ++writer.depth;
  // An earlier sibling at this depth may have left its flag set, which would put a comma before
  // the first item.
  holds_items(writer, writer.depth) = false;
}

void close(json_writer& writer, char bracket) {
  if (writer.depth == 0) {
    return;
  }
  // Read before the depth falls, since the flag belongs to the level being closed.
  const bool had_items = holds_items(writer, writer.depth);
  --writer.depth;
  // The depth is now the parent's: levels 1 and 2 close on a line of their own, while an empty one
  // stays as [] or {}.
  if (writer.depth < LINE_PER_ITEM_DEPTH && had_items) {
    std::fprintf(writer.out, "\n%*s", static_cast<int>(writer.depth), "");
  }
  std::fputc(bracket, writer.out);
}

void quoted(std::FILE* out, const char* text) {
  std::fputc('"', out);
  for (const char* c = text; *c != '\0'; ++c) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
    // characters below 0x20.
    const auto byte = static_cast<unsigned char>(*c);
    if (*c == '"' || *c == '\\') {
      std::fprintf(out, "\\%c", *c);
    } else if (byte < 0x20) {
      std::fprintf(out, "\\u%04x", static_cast<unsigned>(byte));
    } else {
      std::fputc(*c, out);
    }
  }
  std::fputc('"', out);
}

}  // namespace

json_writer json_on(std::FILE* out) {
  return {out, 0, {}, false};
}

void json_begin_object(json_writer& writer) {
  open(writer, '{');
}

void json_end_object(json_writer& writer) {
  close(writer, '}');
}

void json_begin_array(json_writer& writer) {
  open(writer, '[');
}

void json_end_array(json_writer& writer) {
  close(writer, ']');
}

void json_key(json_writer& writer, const char* key) {
  start_item(writer);
  quoted(writer.out, key);
  std::fputs(": ", writer.out);
  writer.after_key = true;
}

void json_string(json_writer& writer, const char* text) {
  start_item(writer);
  quoted(writer.out, text);
}

void json_integer(json_writer& writer, std::int64_t value) {
  start_item(writer);
  std::fprintf(writer.out, "%lld", static_cast<long long>(value));
}

void json_size(json_writer& writer, std::size_t value) {
  start_item(writer);
  std::fprintf(writer.out, "%zu", value);
}

void json_number(json_writer& writer, double value, int decimals, bool valid) {
  start_item(writer);
  // printf would write nan or inf, which JSON has no token for.
  if (valid && std::isfinite(value)) {
    std::fprintf(writer.out, "%.*f", decimals, value);
  } else {
    std::fputs("null", writer.out);
  }
}

double json_number_as_read(double value, int decimals) {
  if (!std::isfinite(value)) {
    return value;
  }
  char printed[64];
  // The same format as json_number, so the rounding agrees: 0.1236 with 3 decimals comes back as
  // 0.124.
  std::snprintf(printed, sizeof printed, "%.*f", decimals, value);
  return std::strtod(printed, nullptr);
}

void json_bool(json_writer& writer, bool value) {
  start_item(writer);
  std::fputs(value ? "true" : "false", writer.out);
}

void json_null(json_writer& writer) {
  start_item(writer);
  std::fputs("null", writer.out);
}

void json_interval(json_writer& writer, bool valid, double low, double high, int decimals) {
  // Tested before the array opens, so one bad bound makes the whole interval null, not an array
  // with a null in it.
  if (!valid || !std::isfinite(low) || !std::isfinite(high)) {
    json_null(writer);
    return;
  }
  json_begin_array(writer);
  json_number(writer, low, decimals);
  json_number(writer, high, decimals);
  json_end_array(writer);
}

void json_end_document(json_writer& writer) {
  std::fputc('\n', writer.out);
}

}  // namespace sumbench
