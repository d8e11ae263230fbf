#include "driver/key_wait/key_decoder.h"

namespace sumbench {

namespace {

constexpr int ESCAPE = 0x1b;
constexpr int CONTINUATION_FIRST = 0x80;
constexpr int CONTINUATION_LAST = 0xBF;
// CSI parameter (0x30-0x3F) and intermediate (0x20-0x2F) bytes come before
// the final byte.
constexpr int CSI_INNER_FIRST = 0x20;
constexpr int CSI_INNER_LAST = 0x3F;

int utf8_continuation_count(int lead) {
  if (lead >= 0xC2 && lead <= 0xDF) {
    return 1;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    return 2;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    return 3;
  }
  return 0;
}

int next_of_key(byte_source next, void* context) {
  return next(context, KEY_SEQUENCE_GAP_MS);
}

void consume_utf8_continuation(byte_source next, void* context, int lead) {
  for (int i = utf8_continuation_count(lead); i > 0; --i) {
    const int byte = next_of_key(next, context);
    if (byte < CONTINUATION_FIRST || byte > CONTINUATION_LAST) {
      return;
    }
  }
}

// After ESC: a CSI sequence (ESC [ parameters final), an SS3 sequence
// (ESC O final), Alt with one character, or nothing at all for Escape alone.
// A second ESC first is Alt (meta) with the key that follows, as some
// terminals send Alt+Up: ESC ESC [ A.
void consume_escape_sequence(byte_source next, void* context) {
  int introducer = next_of_key(next, context);
  if (introducer == ESCAPE) {
    introducer = next_of_key(next, context);
  }
  if (introducer == '[') {
    int byte = next_of_key(next, context);
    if (byte == '[') {  // the Linux console's F1 to F5: ESC [ [ letter
      next_of_key(next, context);
      return;
    }
    while (byte >= CSI_INNER_FIRST && byte <= CSI_INNER_LAST) {
      byte = next_of_key(next, context);
    }
    return;
  }
  if (introducer == 'O') {
    next_of_key(next, context);
    return;
  }
  consume_utf8_continuation(next, context, introducer);
}

}  // namespace

bool consume_one_key(byte_source next, void* context) {
  const int first_byte = next(context, 0);
  if (first_byte == ESCAPE) {
    consume_escape_sequence(next, context);
  } else if (first_byte != NO_BYTE) {
    consume_utf8_continuation(next, context, first_byte);
  }
  return first_byte != NO_BYTE;
}

}  // namespace sumbench
