/*
 * Compares program output with the lines of expected-output.txt, and runs the program as a child
 * on pipes or helps a test drive it on a pseudo-terminal. The expected file is read afresh on each
 * call, so the checks share no state; they walk the text with a cursor that each matched piece
 * moves forward. For a run on pipes, the forked child sets up its streams and becomes the program
 * through exec_program, while the parent drains both pipes and then reaps it.
 */
#include "program_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

constexpr const char* FIGURE = "{ticks}";

// expected-output.txt, line by line, without line ends.
std::vector<std::string> expected_lines() {
  std::ifstream file(SUMBENCH_EXPECTED_OUTPUT_PATH);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    lines.push_back(line);
  }
  return lines;
}

// The table is everything before the first empty line; the report the rest.
std::size_t report_start(const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty()) {
      // The empty line itself counts as the report's first line, so a matching report starts with
      // a line end. Without one, the whole file is table and the report is empty.
      return i;
    }
  }
  return lines.size();
}

// Consumes an optionally negative decimal number.
bool take_number(const std::string& text, std::size_t& at) {
  if (at < text.size() && text[at] == '-') {
    ++at;
  }
  const std::size_t first_digit = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    ++at;
  }
  // A lone '-' fails with the cursor already past it; callers stop at the first failure, so it is
  // not put back.
  return at > first_digit;
}

// Consumes `part` at `at`; false when the text there differs.
bool take(const std::string& text, std::size_t& at, const std::string& part) {
  // compare() shortens its range at the end of the text, so cut-off output just differs. It throws
  // if `at` is past the end, which cannot happen while `at` moves only over matched characters.
  if (text.compare(at, part.size(), part) != 0) {
    return false;
  }
  at += part.size();
  return true;
}

// Consumes one line of the expected report, a figure where it says so.
bool take_report_line(const std::string& text, std::size_t& at, const std::string& expected,
                      const std::string& line_end) {
  // With "sum: {ticks} cycles" and "\n", the text "sum: -12 cycles\n" moves the cursor from 0 to
  // 5, over the number to 8, and over the rest to 16. Only the first figure in a line is a
  // placeholder.
  const std::size_t figure = expected.find(FIGURE);
  if (figure == std::string::npos) {
    return take(text, at, expected + line_end);
  }
  return take(text, at, expected.substr(0, figure)) && take_number(text, at) &&
         take(text, at, expected.substr(figure + std::string(FIGURE).size()) + line_end);
}

}  // namespace

std::string expected_table(const char* line_end) {
  const std::vector<std::string> lines = expected_lines();
  std::string table;
  for (std::size_t i = 0; i < report_start(lines); ++i) {
    table += lines[i] + line_end;
  }
  return table;
}

std::size_t report_line_count() {
  const std::vector<std::string> lines = expected_lines();
  std::size_t count = 0;
  for (std::size_t i = report_start(lines); i < lines.size(); ++i) {
    if (lines[i].find(FIGURE) != std::string::npos) {
      ++count;
    }
  }
  return count;
}

bool is_cycle_report(const std::string& report, const char* line_end) {
  const std::vector<std::string> lines = expected_lines();
  std::size_t at = 0;
  for (std::size_t i = report_start(lines); i < lines.size(); ++i) {
    if (!take_report_line(report, at, lines[i], line_end)) {
      return false;
    }
  }
  // Text left over after the last expected line makes the report wrong too.
  return at == report.size();
}

namespace {

// One read from fd appended to text; false at end of file or on failure.
bool append_read(int fd, std::string& text) {
  char buffer[4096];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got <= 0) {
    return false;
  }
  text.append(buffer, static_cast<std::size_t>(got));
  return true;
}

}  // namespace

bool read_available(int fd, std::string& text, double seconds) {
  pollfd ready{fd, POLLIN, 0};
  // A timeout and a poll failure both leave the text untouched. One call takes at most one
  // buffer's worth, so longer output needs repeated calls.
  if (poll(&ready, 1, static_cast<int>(seconds * 1000)) <= 0) {
    return false;
  }
  return append_read(fd, text);
}

bool open_pseudo_terminal(pseudo_terminal& terminal) {
  if (openpty(&terminal.master, &terminal.slave, nullptr, nullptr, nullptr) != 0 ||
      tcgetattr(terminal.slave, &terminal.original) != 0) {
    ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
    return false;
  }
  return true;
}

void close_pseudo_terminal(pseudo_terminal& terminal) {
  for (int* fd : {&terminal.master, &terminal.slave}) {
    // The -1 makes a second close harmless; otherwise it could hit an unrelated file that had been
    // given the same number.
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
  }
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // Stepping by one character counts overlapping matches: "aa" occurs twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

bool holds_cycle_reports(const std::string& text, std::size_t runs, const char* line_end) {
  // Counts line endings only, not their order or the text before them: two runs of a three-figure
  // report need at least six.
  return count_of(text, std::string(" cycles") + line_end) >= runs * report_line_count();
}

bool wait_for_single_key_mode(const pseudo_terminal& terminal, bool single_key, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::string ignored;
  while (std::chrono::steady_clock::now() < deadline) {
    if (in_single_key_mode(terminal.slave) == single_key) {
      return true;
    }
    // This short read also paces the loop. What it reads is dropped, so a later read_until will
    // not see it.
    read_available(terminal.master, ignored, 0.01);
  }
  return false;
}

termios mode_of(int terminal_fd) {
  termios mode{};
  tcgetattr(terminal_fd, &mode);
  return mode;
}

bool same_mode(const termios& a, const termios& b) {
  return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cflag == b.c_cflag && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

bool in_single_key_mode(int terminal_fd) {
  const termios mode = mode_of(terminal_fd);
  return (mode.c_lflag & (ICANON | ECHO | ISIG)) == 0 && (mode.c_iflag & IXON) == 0;
}

bool wait_for_exit(pid_t pid, int& wait_status, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    // WNOHANG gives 0 while the child runs. Success reaps it, so the pid must not be waited for
    // again; after a timeout the child is still the caller's to end and reap.
    if (waitpid(pid, &wait_status, WNOHANG) == pid) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void exec_program(const std::vector<std::string>& arguments, settle_pause pause) {
#if defined(SUMBENCH_PAUSE_INTERPOSER_PATH)
  // Only the program's own environment: this process is about to become it.
  if (pause == settle_pause::skipped &&
      setenv("LD_PRELOAD", SUMBENCH_PAUSE_INTERPOSER_PATH, 1) != 0) {
    _exit(127);
  }
#else
  static_cast<void>(pause);
#endif
  std::vector<char*> argv;
  std::string program = SUMBENCH_PROGRAM_PATH;
  argv.push_back(program.data());
  // execv wants writable strings, hence the copies. The vector must not grow once pointers into it
  // are taken, as that could move the characters.
  std::vector<std::string> copies = arguments;
  for (std::string& argument : copies) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited from
  // the test process, which would otherwise run or be flushed twice.
  _exit(127);
}

finished_run run_without_terminal(const std::vector<std::string>& arguments,
                                  const std::string& stdout_path, settle_pause pause) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    return {-1, "", "pipe failed", 0};
  }
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, STDIN_FILENO);
    if (stdout_path.empty()) {
      dup2(out_pipe[1], STDOUT_FILENO);
    } else {
      // Without O_CREAT or O_TRUNC the path must already exist, and a device can serve as well as
      // a file.
      const int out = open(stdout_path.c_str(), O_WRONLY);
      dup2(out, STDOUT_FILENO);
    }
    dup2(err_pipe[1], STDERR_FILENO);
    exec_program(arguments, pause);
  }
  // While the parent held these write ends, its reads would never reach end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  finished_run run{-1, "", "", 0};
  // Both pipes are read to end of file: the child has then closed them.
  bool out_open = true;
  bool err_open = true;
  // Reading the pipes one after the other could deadlock, with the child blocked on the full one
  // that nobody reads.
  while (out_open || err_open) {
    // poll ignores a negative descriptor, so a finished pipe drops out instead of waking the loop
    // again and again with its hang-up.
    pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0},
                     {err_open ? err_pipe[0] : -1, POLLIN, 0}};
    // The minute limits the silence between two events, not the length of the run.
    if (poll(fds, 2, 60000) <= 0) {
      break;
    }
    if (out_open && (fds[0].revents & (POLLIN | POLLHUP)) != 0) {
      out_open = append_read(out_pipe[0], run.standard_output);
    }
    if (err_open && (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      err_open = append_read(err_pipe[0], run.standard_error);
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  waitpid(pid, &run.wait_status, 0);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return run;
}
