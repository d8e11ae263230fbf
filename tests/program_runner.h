// Runs the built program as a child process, with its standard streams and
// its terminal chosen by the test.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <string>
#include <vector>

// The program's output as expected-output.txt holds it (shared with the
// Python harnesses): the exact comparison table, the cycle report's shape.
std::string expected_table(const char* line_end);
std::size_t report_line_count();

// True when `report` is exactly the cycle report, any figures in it.
bool is_cycle_report(const std::string& report, const char* line_end);

// Whether a run keeps the program's settling pause. Where the build has the
// test-only interposer (not under a sanitizer, whose run-time must be loaded
// first), a skipped pause returns at once; elsewhere every run pauses.
enum class settle_pause { real, skipped };

// Replaces this (forked) process with the program, its streams as they are.
[[noreturn]] void exec_program(const std::vector<std::string>& arguments, settle_pause pause);

struct finished_run {
  int wait_status;
  std::string standard_output;
  std::string standard_error;
  double seconds;
};

// Runs the program in a new session (no controlling terminal), stdin from
// /dev/null, stdout to `stdout_path` or to a pipe when it is empty.
finished_run run_without_terminal(const std::vector<std::string>& arguments,
                                  const std::string& stdout_path = "",
                                  settle_pause pause = settle_pause::skipped);

// Reads from fd until `done(text)` holds or `seconds` pass; returns the text.
template <typename Done>
std::string read_until(int fd, Done done, double seconds);

// Reads what is available from fd within `seconds`, appending to text.
bool read_available(int fd, std::string& text, double seconds);

// Waits for the child to end within `seconds`; false when it did not.
bool wait_for_exit(pid_t pid, int& wait_status, double seconds);

// A pseudo-terminal for a run: the test holds the master side and keeps the
// slave open, so that the terminal outlives the program; `original` is the
// mode it was made with, which the program must leave behind.
struct pseudo_terminal {
  int master = -1;
  int slave = -1;
  termios original{};
};

// False (with a test failure) when no pseudo-terminal can be had.
bool open_pseudo_terminal(pseudo_terminal& terminal);
void close_pseudo_terminal(pseudo_terminal& terminal);

// How many times `part` occurs in `text`; whether `text` holds `runs` whole
// cycle reports, their lines ending in `line_end`.
std::size_t count_of(const std::string& text, const std::string& part);
bool holds_cycle_reports(const std::string& text, std::size_t runs, const char* line_end);

// Polls the terminal's mode until it is (or is not) the single-key mode,
// reading its output meanwhile so that the program never blocks on it;
// false when `seconds` pass first.
bool wait_for_single_key_mode(const pseudo_terminal& terminal, bool single_key, double seconds);

// A terminal's mode now, and whether two modes agree in everything the key
// wait changes and restores (the flags and the two reading settings).
termios mode_of(int terminal_fd);
bool same_mode(const termios& a, const termios& b);
// No line editing, no echo, no signal keys, no flow control.
bool in_single_key_mode(int terminal_fd);

template <typename Done>
std::string read_until(int fd, Done done, double seconds) {
  std::string text;
  constexpr double STEP = 0.05;
  for (double waited = 0; waited < seconds && !done(text); waited += STEP) {
    read_available(fd, text, STEP);
  }
  return text;
}
