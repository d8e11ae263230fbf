// One key from a terminal's bytes: a key may arrive as several bytes (an
// escape sequence, a UTF-8 character), and the wait takes all of them and
// nothing of the next key.
#pragma once

namespace sumbench {

constexpr int NO_BYTE = -1;
// The bytes of one key arrive together; a gap this long means the key is whole.
constexpr int KEY_SEQUENCE_GAP_MS = 100;

// The next byte of input, waiting at most `timeout_ms`; NO_BYTE when none
// comes in time, at end of input, or when reading fails.
using byte_source = int (*)(void* context, int timeout_ms);

// Takes the bytes of one key from `next`: one byte, or an escape sequence
// (CSI, SS3, the Linux console's ESC [ [ letter, Alt with a key, a meta
// prefix as in ESC ESC [ A), or a UTF-8 character. Reads byte by byte and
// stops at the key's last byte. False when not even a first byte came.
bool consume_one_key(byte_source next, void* context);

}  // namespace sumbench
