/*
 * Parses JSON text into a tree of json_value by recursive descent, and also reads a file into a
 * string and looks up an object's members. parse_json sets up one cursor, which the parsing
 * functions share: each moves its position past what it has accepted and returns false on failure.
 * value picks a parser by the next character, and container calls value again for each thing it
 * holds. The first error recorded in the cursor is the one reported, so outer functions can fail
 * again without hiding the cause.
 */
#include "json_input/json_reader.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace sumbench {

namespace {

// Deeper than any document the companions print, shallow enough that a
// hostile one cannot exhaust the stack.
constexpr int MAX_DEPTH = 64;

struct cursor {
  std::string_view text;
  std::size_t at;
  std::string& error;
};

// The offset counts from 0 and is where the cursor stands at the failure, which can be just past
// the offending character: for the text "\q" with its quotes, the message says byte 3.
bool fail(cursor& in, const char* what) {
  if (in.error.empty()) {
    in.error = "byte " + std::to_string(in.at) + ": " + what;
  }
  return false;
}

void skip_space(cursor& in) {
  while (in.at < in.text.size() && (in.text[in.at] == ' ' || in.text[in.at] == '\n' ||
                                    in.text[in.at] == '\r' || in.text[in.at] == '\t')) {
    ++in.at;
  }
}

// Checks only the word's own characters: in "nullx" the null is accepted, and the x is left for
// the caller to reject.
bool literal(cursor& in, std::string_view word) {
  if (in.text.substr(in.at, word.size()) != word) {
    return fail(in, "not a JSON value");
  }
  in.at += word.size();
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

bool four_hex(cursor& in, unsigned& code) {
  code = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = in.at < in.text.size() ? hex_digit(in.text[in.at]) : -1;
    if (digit < 0) {
      return fail(in, "a \\u escape without four hex digits");
    }
    // Each digit shifts the earlier ones up by four bits: 00e9 gives 0, 0, 14, then 14 * 16 + 9 =
    // 233.
    code = code * 16 + static_cast<unsigned>(digit);
    ++in.at;
  }
  return true;
}

// The lead byte carries the top bits and each following byte six more. For 0x20AC the third branch
// gives E2 82 AC.
void append_utf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The caller has passed the backslash and made sure that a character follows, since the first line
// reads without a bounds check.
bool escape(cursor& in, std::string& out) {
  const char c = in.text[in.at++];
  switch (c) {
    case '"':
    case '\\':
    case '/':
      out += c;
      return true;
    case 'b':
      out += '\b';
      return true;
    case 'f':
      out += '\f';
      return true;
    case 'n':
      out += '\n';
      return true;
    case 'r':
      out += '\r';
      return true;
    case 't':
      out += '\t';
      return true;
    case 'u': {
      unsigned code = 0;
      if (!four_hex(in, code)) {
        return false;
      }
      if (code >= 0xD800 && code < 0xDC00) {
        unsigned low = 0;
        if (in.text.substr(in.at, 2) != "\\u" || (in.at += 2, !four_hex(in, low)) || low < 0xDC00 ||
            low >= 0xE000) {
          return fail(in, "a lone surrogate in a string");
        }
        // Each half supplies ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      } else if (code >= 0xDC00 && code < 0xE000) {
        return fail(in, "a lone surrogate in a string");
      }
      append_utf8(out, code);
      return true;
    }
    default:
      return fail(in, "an unknown escape in a string");
  }
}

// Expects the cursor on the opening quote. Text is appended to out as it is read, so a failure
// leaves the part before it there.
bool string_value(cursor& in, std::string& out) {
  ++in.at;  // the opening quote
  while (in.at < in.text.size()) {
    const char c = in.text[in.at];
    if (c == '"') {
      ++in.at;
      return true;
    }
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be negative
    // and be refused as a control character.
    if (static_cast<unsigned char>(c) < 0x20) {
      return fail(in, "a control character in a string");
    }
    ++in.at;
    if (c == '\\') {
      // When escape has failed, its own message is already recorded and this one is dropped.
      if (in.at == in.text.size() || !escape(in, out)) {
        return fail(in, "a string not closed");
      }
    } else {
      out += c;
    }
  }
  return fail(in, "a string not closed");
}

// The grammar is walked by hand first, because from_chars alone would also take forms JSON
// forbids, such as "inf" or a leading zero. Only the span found here is then converted.
bool number_value(cursor& in, double& out) {
  const std::size_t start = in.at;
  const auto digits = [&in] {
    const std::size_t from = in.at;
    while (in.at < in.text.size() && in.text[in.at] >= '0' && in.text[in.at] <= '9') {
      ++in.at;
    }
    return in.at > from;
  };
  if (in.at < in.text.size() && in.text[in.at] == '-') {
    ++in.at;
  }
  const std::size_t integer_start = in.at;
  // digits() runs first, so the character at integer_start is known to exist. "0" and "-0" pass,
  // while "01" fails for having two digits after a leading zero.
  if (!digits() || (in.text[integer_start] == '0' && in.at - integer_start > 1)) {
    return fail(in, "a malformed number");
  }
  if (in.at < in.text.size() && in.text[in.at] == '.') {
    ++in.at;
    if (!digits()) {
      return fail(in, "a malformed number");
    }
  }
  if (in.at < in.text.size() && (in.text[in.at] == 'e' || in.text[in.at] == 'E')) {
    ++in.at;
    if (in.at < in.text.size() && (in.text[in.at] == '+' || in.text[in.at] == '-')) {
      ++in.at;
    }
    if (!digits()) {
      return fail(in, "a malformed number");
    }
  }
  const char* first = in.text.data() + start;
  const auto [end, problem] = std::from_chars(first, in.text.data() + in.at, out);
  // The syntax is already settled, so what is left to fail is the magnitude, as with 1e999.
  if (problem != std::errc{} || end != in.text.data() + in.at) {
    return fail(in, "a number out of range");
  }
  return true;
}

bool value(cursor& in, json_value& out, int depth);

// A value holds values: the recursion is the document's nesting, which
// MAX_DEPTH bounds.
// NOLINTNEXTLINE(misc-no-recursion)
bool container(cursor& in, json_value& out, int depth, bool object) {
  out.type = object ? json_type::object : json_type::array;
  const char close = object ? '}' : ']';
  ++in.at;
  skip_space(in);
  // The empty container is handled apart, so that inside the loop a value must follow each comma:
  // "[1,]" fails when value meets the bracket.
  if (in.at < in.text.size() && in.text[in.at] == close) {
    ++in.at;
    return true;
  }
  while (true) {
    skip_space(in);
    if (object) {
      std::string key;
      if (in.at >= in.text.size() || in.text[in.at] != '"' || !string_value(in, key)) {
        return fail(in, "an object's key is not a string");
      }
      for (const std::string& known : out.keys) {
        if (known == key) {
          return fail(in, ("the key \"" + key + "\" twice in one object").c_str());
        }
      }
      // For an object, keys[i] belongs to items[i], which member relies on, so each key pushed
      // here is followed by one item. An array leaves keys empty.
      out.keys.push_back(key);
      skip_space(in);
      if (in.at >= in.text.size() || in.text[in.at] != ':') {
        return fail(in, "no colon after an object's key");
      }
      ++in.at;
    }
    out.items.emplace_back();
    // The reference from back() stays valid during the call, because the recursion adds only to
    // the new item's own vectors. value has recorded the error if it fails.
    if (!value(in, out.items.back(), depth + 1)) {
      return false;
    }
    skip_space(in);
    if (in.at < in.text.size() && in.text[in.at] == ',') {
      ++in.at;
      continue;
    }
    if (in.at < in.text.size() && in.text[in.at] == close) {
      ++in.at;
      return true;
    }
    return fail(in, object ? "an object not closed" : "an array not closed");
  }
}

// NOLINTNEXTLINE(misc-no-recursion): bounded by MAX_DEPTH, as container is
bool value(cursor& in, json_value& out, int depth) {
  // The document itself is at depth 0, so 65 nested arrays are accepted, but anything inside the
  // innermost is at depth 65 and refused.
  if (depth > MAX_DEPTH) {
    return fail(in, "nested too deep");
  }
  skip_space(in);
  if (in.at >= in.text.size()) {
    return fail(in, "the text ends before a value");
  }
  switch (in.text[in.at]) {
    case '{':
      return container(in, out, depth, true);
    case '[':
      return container(in, out, depth, false);
    case '"':
      out.type = json_type::string;
      return string_value(in, out.text);
    case 't':
      out.type = json_type::boolean;
      out.boolean = true;
      return literal(in, "true");
    case 'f':
      out.type = json_type::boolean;
      return literal(in, "false");
    case 'n':
      // No type is set here, nor a boolean for false above: out arrives freshly constructed from
      // both callers and keeps its initial members.
      return literal(in, "null");
    default:
      // Any other character lands here, so a stray letter is reported as a malformed number.
      out.type = json_type::number;
      return number_value(in, out.number);
  }
}

}  // namespace

// Clearing error first is needed because fail writes only into an empty string. After a failure,
// document may hold the part parsed so far.
bool parse_json(std::string_view text, json_value& document, std::string& error) {
  error.clear();
  document = json_value{};
  cursor in{text, 0, error};
  if (!value(in, document, 0)) {
    return false;
  }
  skip_space(in);
  // Space after the value is allowed, but a second value, as in "1 2", is an error.
  return in.at == text.size() || fail(in, "more after the value");
}

bool read_whole_file(const char* path, std::string& contents, std::string& error) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  contents.clear();
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    contents.append(buffer, got);
  }
  // fread returns 0 at the end of the file and on an error alike, so ferror tells them apart.
  // errno is saved before fclose, which may change it.
  const bool failed = std::ferror(file) != 0;
  const int saved = errno;
  std::fclose(file);
  if (failed) {
    error = std::strerror(saved != 0 ? saved : EIO);
    return false;
  }
  return true;
}

// The result points into object, so it is valid only while object lives and its items are not
// changed.
const json_value* member(const json_value& object, std::string_view key) {
  if (object.type != json_type::object) {
    return nullptr;
  }
  for (std::size_t i = 0; i < object.keys.size(); ++i) {
    if (object.keys[i] == key) {
      return &object.items[i];
    }
  }
  return nullptr;
}

const char* type_word(json_type type) {
  switch (type) {
    case json_type::null:
      return "null";
    case json_type::boolean:
      return "a boolean";
    case json_type::number:
      return "a number";
    case json_type::string:
      return "a string";
    case json_type::array:
      return "an array";
    case json_type::object:
      return "an object";
  }
  // Reached only by a value outside the cases above.
  return "a value";
}

}  // namespace sumbench
