// The key wait, with the program's controlling terminal a real
// pseudo-terminal whose master side the test holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <iterator>
#include <ostream>
#include <string>

#include "program_runner.h"

namespace {

constexpr double OUTPUT_TIMEOUT_S = 60;
constexpr double EXIT_TIMEOUT_S = 10;
constexpr double MODE_TIMEOUT_S = 5;

enum class standard_input { terminal, dev_null };
enum class standard_output { terminal, pipe };

struct terminal_run : pseudo_terminal {
  pid_t pid = -1;
  int out_pipe = -1;  // read end, when stdout is a pipe
};

// `found`, when given, is the mode the terminal has when the program starts.
terminal_run start_in_terminal(standard_input in, standard_output out,
                               const termios* found = nullptr) {
  terminal_run run;
  if (!open_pseudo_terminal(run)) {
    return run;
  }
  if (found != nullptr && tcsetattr(run.slave, TCSANOW, found) != 0) {
    ADD_FAILURE() << "the terminal does not take the starting mode";
  }
  int out_pipe[2] = {-1, -1};
  if (out == standard_output::pipe && pipe(out_pipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    return run;
  }
  run.pid = fork();
  if (run.pid == 0) {
    setsid();
    ioctl(run.slave, TIOCSCTTY, 0);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    dup2(in == standard_input::terminal ? run.slave : open("/dev/null", O_RDONLY), 0);
    dup2(out == standard_output::pipe ? out_pipe[1] : run.slave, 1);
    if (out == standard_output::pipe) {
      // As a shell's pipeline has it: the pipe's one write end is the
      // program's standard output.
      close(out_pipe[0]);
      close(out_pipe[1]);
    }
    dup2(run.slave, 2);
    exec_program({}, settle_pause::skipped);
  }
  if (out == standard_output::pipe) {
    close(out_pipe[1]);
    run.out_pipe = out_pipe[0];
  }
  return run;
}

void finish(terminal_run& run) {
  int status = 0;
  if (run.pid > 0 && waitpid(run.pid, &status, WNOHANG) == 0) {
    kill(run.pid, SIGKILL);
    waitpid(run.pid, &status, 0);
  }
  close_pseudo_terminal(run);
  if (run.out_pipe >= 0) {
    close(run.out_pipe);
  }
}

bool report_complete(const std::string& text) {
  return holds_cycle_reports(text, 1, "\r\n");
}

void wait_for_single_key_mode(const terminal_run& run) {
  wait_for_single_key_mode(run, true, MODE_TIMEOUT_S);
}

// Reads the whole output from the terminal and waits until the program has
// switched the terminal for its key read.
std::string wait_until_key_wait(const terminal_run& run) {
  const std::string output = read_until(run.master, report_complete, OUTPUT_TIMEOUT_S);
  wait_for_single_key_mode(run);
  return output;
}

void expect_mode_restored(const terminal_run& run) {
  EXPECT_TRUE(same_mode(mode_of(run.slave), run.original)) << "the terminal's mode changed";
}

void type_keys(const terminal_run& run, const std::string& keys) {
  ASSERT_EQ(write(run.master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

// What the program left unread in the terminal's input queue.
std::string unread_input(const terminal_run& run) {
  termios raw = run.original;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  tcsetattr(run.slave, TCSANOW, &raw);
  std::string left;
  read_available(run.slave, left, 0.2);
  return left;
}

void expect_still_waiting(const terminal_run& run) {
  usleep(300000);
  int status = 0;
  EXPECT_EQ(waitpid(run.pid, &status, WNOHANG), 0) << "the program did not wait for a key";
}

void expect_clean_exit(const terminal_run& run) {
  int status = 0;
  ASSERT_TRUE(wait_for_exit(run.pid, status, EXIT_TIMEOUT_S)) << "still waiting";
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Every test's child is ended and its terminal closed, also when an
// assertion stops the test early.
class KeyWait : public testing::Test {
 protected:
  void TearDown() override {
    finish(run);
  }
  terminal_run run;
};

// One key ends the wait, and the terminal is left as it was found, with no
// more of the input read than the key.
struct key_case {
  const char* name;
  standard_input in;
  const char* keys;       // typed at the terminal
  bool typed_during_run;  // before the key wait begins, else once it waits
  const char* left_unread;
};

void PrintTo(const key_case& one, std::ostream* out) {
  *out << one.name;
}

class OneKey : public KeyWait, public testing::WithParamInterface<key_case> {};

TEST_P(OneKey, EndsTheWaitAndLeavesTheTerminalAsItWas) {
  const key_case& one = GetParam();
  run = start_in_terminal(one.in, standard_output::terminal);
  if (one.typed_during_run) {
    // The terminal echoes it before the table: it is still in line mode.
    type_keys(run, one.keys);
    read_until(run.master, report_complete, OUTPUT_TIMEOUT_S);
  } else {
    const std::string output = wait_until_key_wait(run);
    EXPECT_EQ(output.substr(0, expected_table("\r\n").size()), expected_table("\r\n"));
    EXPECT_TRUE(in_single_key_mode(run.slave)) << "no echo, no line mode while it waits";
    expect_still_waiting(run);
    type_keys(run, one.keys);
  }
  expect_clean_exit(run);
  expect_mode_restored(run);
  EXPECT_EQ(unread_input(run), one.left_unread);
}

// The decoder's own table covers every key shape; these take the real
// terminal path.
INSTANTIATE_TEST_SUITE_P(
    KeyWait, OneKey,
    testing::Values(key_case{"Letter", standard_input::terminal, "k", false, ""},
                    key_case{"CtrlCAsAnOrdinaryKey", standard_input::terminal, "\x03", false, ""},
                    key_case{"AtTheTerminalWithStandardInputFromDevNull", standard_input::dev_null,
                             " ", false, ""},
                    key_case{"TypedDuringTheRunEndsTheWaitAtOnce", standard_input::terminal, "q",
                             true, ""},
                    key_case{"CursorKeyReadWholeAndTheNextKeyStaysQueued", standard_input::terminal,
                             "\x1b[Ax", false, "x"}),
    [](const testing::TestParamInfo<key_case>& one) { return std::string(one.param.name); });

TEST_F(KeyWait, WholeOutputReachesAPipeBeforeTheKeyIsPressed) {
  run = start_in_terminal(standard_input::terminal, standard_output::pipe);
  const std::string output = read_until(
      run.out_pipe,
      [](const std::string& text) { return count_of(text, " cycles\n") == report_line_count(); },
      OUTPUT_TIMEOUT_S);
  const std::string table = expected_table("\n");
  ASSERT_GE(output.size(), table.size());
  EXPECT_EQ(output.substr(0, table.size()), table);
  EXPECT_TRUE(is_cycle_report(output.substr(table.size()), "\n"));
  // The pipe ends there, while the run still waits: a pager reading to the
  // end (less, then G) need not wait for the key.
  pollfd ended{run.out_pipe, POLLIN, 0};
  if (poll(&ended, 1, static_cast<int>(EXIT_TIMEOUT_S * 1000)) == 1) {
    char more = 0;
    EXPECT_EQ(read(run.out_pipe, &more, 1), 0) << "the pipe gave more than the output";
  } else {
    ADD_FAILURE() << "the pipe is still open while the run waits";
  }
  expect_still_waiting(run);
  wait_for_single_key_mode(run);
  type_keys(run, "k");
  expect_clean_exit(run);
}

// Every field of a terminal's mode, as `stty -g` shows it.
bool identical_mode(const termios& a, const termios& b) {
  return same_mode(a, b) && a.c_line == b.c_line &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc)) &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// The mode a run leaves when it is killed in its wait (SIGKILL restores
// nothing), made by a real run on a terminal in its usual mode.
bool mode_left_by_a_killed_run(termios& left) {
  terminal_run killed = start_in_terminal(standard_input::terminal, standard_output::terminal);
  wait_until_key_wait(killed);
  const bool waited = in_single_key_mode(killed.slave);
  kill(killed.pid, SIGKILL);
  left = mode_of(killed.slave);
  finish(killed);
  return waited;
}

// What a run leaves after its key, for each mode it may find: its parent's
// own mode as it was, whatever it is; a killed run's leftover repaired.
enum class starting_mode {
  usual,
  raw_of_a_parent,
  left_by_a_killed_run,
  // zsh takes the terminal back from a killed run with line editing and
  // echo on again, and leaves the rest of its mode, the mark included.
  left_by_a_killed_run_then_repaired_in_part
};

class ModeFound : public KeyWait, public testing::WithParamInterface<starting_mode> {};

TEST_P(ModeFound, IsLeftAsItWasOrRepairedWhereARunLeftIt) {
  pseudo_terminal usual;  // every new pseudo-terminal starts in the same mode
  ASSERT_TRUE(open_pseudo_terminal(usual));
  termios found = usual.original;
  const termios usual_mode = usual.original;
  close_pseudo_terminal(usual);
  termios expected = usual_mode;
  switch (GetParam()) {
    case starting_mode::usual:
      break;
    case starting_mode::raw_of_a_parent:
      cfmakeraw(&found);  // a full-screen program, a test harness, tty.setraw
      expected = found;
      break;
    case starting_mode::left_by_a_killed_run:
      ASSERT_TRUE(mode_left_by_a_killed_run(found)) << "the killed run never reached its wait";
      ASSERT_FALSE(same_mode(found, usual_mode));
      break;
    case starting_mode::left_by_a_killed_run_then_repaired_in_part:
      ASSERT_TRUE(mode_left_by_a_killed_run(found)) << "the killed run never reached its wait";
      found.c_lflag |= ICANON | ECHO;
      ASSERT_FALSE(same_mode(found, usual_mode));
      break;
  }
  run = start_in_terminal(standard_input::terminal, standard_output::terminal, &found);
  // Without output processing the lines end in a bare newline: count lines.
  read_until(
      run.master, [](const std::string& text) { return holds_cycle_reports(text, 1, ""); },
      OUTPUT_TIMEOUT_S);
  wait_for_single_key_mode(run);
  expect_still_waiting(run);
  type_keys(run, "k");
  expect_clean_exit(run);
  EXPECT_TRUE(identical_mode(mode_of(run.slave), expected)) << "not the mode to leave behind";
}

INSTANTIATE_TEST_SUITE_P(KeyWait, ModeFound,
                         testing::Values(starting_mode::usual, starting_mode::raw_of_a_parent,
                                         starting_mode::left_by_a_killed_run,
                                         starting_mode::left_by_a_killed_run_then_repaired_in_part),
                         [](const testing::TestParamInfo<starting_mode>& mode) {
                           switch (mode.param) {
                             case starting_mode::usual:
                               return std::string("Usual");
                             case starting_mode::raw_of_a_parent:
                               return std::string("RawOfAParent");
                             case starting_mode::left_by_a_killed_run:
                               return std::string("LeftByAKilledRun");
                             case starting_mode::left_by_a_killed_run_then_repaired_in_part:
                               return std::string("LeftByAKilledRunThenRepairedInPart");
                           }
                           return std::string("Unknown");
                         });

// `sumbench | less`: less takes the terminal first (its own mode, which the
// run finds and saves), reads the `q` and quits, putting back the mode it
// found. Or another program sets a mode of its own while the run waits. The
// mode the terminal holds then is the one to leave, not the run's stale
// copy, and a key typed then is the shell's.
enum class mode_change { pager_quits, another_program_takes_over };

class ModeChangedUnderTheRun : public KeyWait, public testing::WithParamInterface<mode_change> {};

TEST_P(ModeChangedUnderTheRun, EndsTheWaitAndLeavesThatMode) {
  pseudo_terminal usual;
  ASSERT_TRUE(open_pseudo_terminal(usual));
  const termios usual_mode = usual.original;
  close_pseudo_terminal(usual);
  termios pagers_mode = usual_mode;
  pagers_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  termios set_meanwhile = usual_mode;
  if (GetParam() == mode_change::another_program_takes_over) {
    cfmakeraw(&set_meanwhile);
  }
  run = start_in_terminal(standard_input::terminal, standard_output::pipe, &pagers_mode);
  read_until(
      run.out_pipe,
      [](const std::string& text) { return count_of(text, " cycles\n") == report_line_count(); },
      OUTPUT_TIMEOUT_S);
  wait_for_single_key_mode(run);
  ASSERT_EQ(tcsetattr(run.slave, TCSANOW, &set_meanwhile), 0);
  type_keys(run, "k");
  expect_clean_exit(run);
  EXPECT_TRUE(identical_mode(mode_of(run.slave), set_meanwhile)) << "put back a stale mode";
  EXPECT_EQ(unread_input(run), "k") << "took a key typed in another program's mode";
}

INSTANTIATE_TEST_SUITE_P(KeyWait, ModeChangedUnderTheRun,
                         testing::Values(mode_change::pager_quits,
                                         mode_change::another_program_takes_over),
                         [](const testing::TestParamInfo<mode_change>& change) {
                           return change.param == mode_change::pager_quits
                                      ? std::string("PagerQuits")
                                      : std::string("AnotherProgramTakesOver");
                         });

class SignalDuringWait : public KeyWait, public testing::WithParamInterface<int> {};

TEST_P(SignalDuringWait, RestoresTheTerminalAndDiesOfTheSignal) {
  run = start_in_terminal(standard_input::terminal, standard_output::terminal);
  wait_until_key_wait(run);
  ASSERT_TRUE(in_single_key_mode(run.slave));
  kill(run.pid, GetParam());
  int status = 0;
  ASSERT_TRUE(wait_for_exit(run.pid, status, EXIT_TIMEOUT_S));
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), GetParam());
  expect_mode_restored(run);
}

// Every kind of signal that ends a process by default, caught ones and those
// that dump core alike, and the real-time range at both ends.
INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringWait,
                         testing::Values(SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2,
                                         SIGALRM, SIGPIPE, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
                                         SIGIO, SIGSEGV, SIGABRT, SIGRTMIN, SIGRTMAX),
                         [](const testing::TestParamInfo<int>& signal) {
                           const char* name = sigabbrev_np(signal.param);
                           return name != nullptr ? std::string(name)
                                                  : "RT" + std::to_string(signal.param);
                         });

}  // namespace
