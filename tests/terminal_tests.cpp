// The key wait, with the program's controlling terminal a real
// pseudo-terminal whose master side the test holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "program_runner.h"

namespace {

constexpr double OUTPUT_TIMEOUT_S = 60;
constexpr double EXIT_TIMEOUT_S = 10;

enum class standard_input { terminal, dev_null };
enum class standard_output { terminal, pipe };

struct terminal_run {
  pid_t pid = -1;
  int master = -1;
  int slave = -1;      // kept open: the terminal outlives the child
  int out_pipe = -1;   // read end, when stdout is a pipe
  termios original{};  // the mode the program found
};

terminal_run start_in_terminal(standard_input in, standard_output out) {
  terminal_run run;
  if (openpty(&run.master, &run.slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed";
    return run;
  }
  tcgetattr(run.slave, &run.original);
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
  for (const int fd : {run.master, run.slave, run.out_pipe}) {
    if (fd >= 0) {
      close(fd);
    }
  }
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

bool report_complete(const std::string& text) {
  return count_of(text, " cycles\r\n") == report_line_count();
}

void wait_for_single_key_mode(const terminal_run& run) {
  for (int i = 0; i < 500 && !in_single_key_mode(run.slave); ++i) {
    usleep(10000);
  }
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

TEST_F(KeyWait, WaitsWithEchoAndLineModeOffUntilAKeyThenRestoresTheMode) {
  run = start_in_terminal(standard_input::terminal, standard_output::terminal);
  const std::string output = wait_until_key_wait(run);
  EXPECT_EQ(output.substr(0, expected_table("\r\n").size()), expected_table("\r\n"));
  EXPECT_TRUE(in_single_key_mode(run.slave));
  expect_still_waiting(run);
  type_keys(run, "k");
  expect_clean_exit(run);
  expect_mode_restored(run);
  EXPECT_EQ(unread_input(run), "");
}

TEST_F(KeyWait, CtrlCIsAnOrdinaryKey) {
  run = start_in_terminal(standard_input::terminal, standard_output::terminal);
  wait_until_key_wait(run);
  type_keys(run, "\x03");
  expect_clean_exit(run);
  expect_mode_restored(run);
}

TEST_F(KeyWait, KeyTypedDuringTheRunEndsTheWaitAtOnce) {
  run = start_in_terminal(standard_input::terminal, standard_output::terminal);
  type_keys(run, "q");
  read_until(run.master, report_complete, OUTPUT_TIMEOUT_S);
  expect_clean_exit(run);
  expect_mode_restored(run);
}

TEST_F(KeyWait, WaitsAtTheTerminalWithStandardInputFromDevNull) {
  run = start_in_terminal(standard_input::dev_null, standard_output::terminal);
  wait_until_key_wait(run);
  expect_still_waiting(run);
  type_keys(run, " ");
  expect_clean_exit(run);
}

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
  expect_still_waiting(run);
  wait_for_single_key_mode(run);
  type_keys(run, "k");
  expect_clean_exit(run);
}

// The real terminal path for a key of several bytes; the decoder's own table
// covers the rest.
TEST_F(KeyWait, CursorKeyIsReadWholeAndTheNextKeyStaysQueued) {
  run = start_in_terminal(standard_input::terminal, standard_output::terminal);
  wait_until_key_wait(run);
  type_keys(run, "\x1b[Ax");
  expect_clean_exit(run);
  expect_mode_restored(run);
  EXPECT_EQ(unread_input(run), "x");
}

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
