// The key decoder on its own: byte sequences, with the gaps a terminal leaves
// between keys, through its byte source. Each case says how many bytes one
// key takes, and so what it leaves for whatever reads the terminal next.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "driver/key_wait/key_decoder.h"

using namespace sumbench;

namespace {

constexpr int GAP_MS = 500;  // longer than a key's own bytes are ever apart

// One byte of input, after `delay_ms` without any.
struct timed_byte {
  unsigned char value;
  int delay_ms;
};

struct byte_queue {
  const timed_byte* bytes;
  std::size_t count;
  std::size_t taken;
  int waited_ms;  // how long the next byte has been waited for
};

int take_byte(void* context, int timeout_ms) {
  auto& queue = *static_cast<byte_queue*>(context);
  if (queue.taken == queue.count) {
    return NO_BYTE;
  }
  const timed_byte& next = queue.bytes[queue.taken];
  if (next.delay_ms > queue.waited_ms + timeout_ms) {
    queue.waited_ms += timeout_ms;  // the wait ran out first
    return NO_BYTE;
  }
  queue.waited_ms = 0;
  ++queue.taken;
  return next.value;
}

// A slow link (a serial line, a remote session) spaces a key's own bytes.
constexpr int SLOW_LINK_MS = 30;

struct key_case {
  const char* name;
  std::string input;       // the bytes, each right after the one before
  std::size_t gap_before;  // a pause of GAP_MS before this byte (0: none)
  std::size_t taken_by_one_key;
  int spacing_ms = 0;  // the time between one byte and the next
};

TEST(KeyDecoder, OneKeyTakesItsBytesAndLeavesTheNextKeyQueued) {
  const key_case cases[] = {
      {"letter, then x", "ax", 0, 1},
      {"Ctrl+C, then x", "\x03x", 0, 1},
      {"cursor up (CSI), then x", "\x1b[Ax", 0, 3},
      {"F1 (SS3), then x", "\x1bOPx", 0, 3},
      {"F5 (CSI with a parameter), then x", "\x1b[15~x", 0, 5},
      {"Ctrl+Right (CSI with two parameters), then x", "\x1b[1;5Cx", 0, 6},
      {"the Linux console's F1, then x", "\x1b[[Ax", 0, 4},
      {"Alt+q, then x", "\x1bqx", 0, 2},
      {"Alt+Up with a meta prefix, then x", "\x1b\x1b[Ax", 0, 4},
      {"two-byte UTF-8 character, then x", "\xc3\xa9x", 0, 2},
      {"three-byte UTF-8 character, then x",
       "\xe2\x82\xac"
       "x",
       0, 3},
      {"four-byte UTF-8 character, then x", "\xf0\x9f\x98\x80x", 0, 4},
      {"Escape alone", "\x1b", 0, 1},
      {"Escape, a pause, then [A typed", "\x1b[A", 1, 1},
      {"UTF-8 lead byte, a pause, then its continuation", "\xc3\xa9", 1, 1},
      {"a CSI cut short by a pause", "\x1b[1;5C", 3, 3},
      // What cannot be undone: a terminal has no way to put a byte back.
      {"UTF-8 lead byte, then a byte that does not continue it", "\xc3x", 0, 2},
      {"cursor up over a slow link, then x", "\x1b[Ax", 0, 3, SLOW_LINK_MS},
      {"F5 over a slow link, then x", "\x1b[15~x", 0, 5, SLOW_LINK_MS},
      {"a UTF-8 character over a slow link, then x", "\xc3\xa9x", 0, 2, SLOW_LINK_MS},
  };
  for (const key_case& one : cases) {
    timed_byte bytes[16] = {};
    for (std::size_t i = 0; i < one.input.size(); ++i) {
      const bool pause = one.gap_before != 0 && i == one.gap_before;
      bytes[i] = {static_cast<unsigned char>(one.input[i]),
                  pause ? GAP_MS : (i == 0 ? 0 : one.spacing_ms)};
    }
    byte_queue queue{bytes, one.input.size(), 0, 0};
    EXPECT_TRUE(consume_one_key(take_byte, &queue)) << one.name;
    EXPECT_EQ(queue.taken, one.taken_by_one_key) << one.name;
  }
}

TEST(KeyDecoder, NoByteAtAllIsNoKey) {
  byte_queue empty{nullptr, 0, 0, 0};
  EXPECT_FALSE(consume_one_key(take_byte, &empty));
}

}  // namespace
