// The key wait under job control. The program runs as the child of a
// stand-in shell: the shell leads the terminal's session, the program has a
// process group of its own, in the foreground or in the background, as an
// interactive shell runs a job. (Without a shell in the session between them,
// the program's group would be orphaned, and the kernel would neither stop it
// nor send it SIGTTOU.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>

#include "program_runner.h"

namespace {

constexpr double OUTPUT_TIMEOUT_S = 60;
constexpr double EVENT_TIMEOUT_S = 10;
// Ending a stopped background run must take no longer than this.
constexpr double END_TIMEOUT_S = 1;
constexpr int MAX_PROGRAMS = 2;

enum class job { foreground, background };

struct job_event {
  pid_t program;
  int wait_status;
};

struct shell_run {
  pid_t shell = -1;
  pid_t programs[MAX_PROGRAMS] = {-1, -1};
  int program_count = 0;
  int master = -1;
  int slave = -1;
  int events = -1;  // the shell writes the programs' pids, then each wait status
  termios original{};
};

// The stand-in shell's terminal and job, for its SIGUSR1 handler: `fg`
// without the mode repair that most shells add.
int shell_terminal = -1;
pid_t shell_job = -1;

extern "C" void bring_job_to_foreground(int /*signal_number*/) {
  tcsetpgrp(shell_terminal, shell_job);
}

[[noreturn]] void run_program(int slave, pid_t group, job placement) {
  setpgid(0, group);
  if (placement == job::foreground) {
    signal(SIGTTOU, SIG_IGN);  // a background group may not take the terminal otherwise
    tcsetpgrp(slave, getpgrp());
    signal(SIGTTOU, SIG_DFL);
  }
  signal(SIGUSR1, SIG_DFL);
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  dup2(slave, 0);
  dup2(slave, 1);
  dup2(slave, 2);
  execl(SUMBENCH_PROGRAM_PATH, SUMBENCH_PROGRAM_PATH, static_cast<char*>(nullptr));
  _exit(127);
}

// Starts `count` programs in one process group, `stagger_us` apart, and
// reports their wait statuses until all have ended.
[[noreturn]] void run_stand_in_shell(int slave, int events, job placement, int count,
                                     useconds_t stagger_us) {
  setsid();
  ioctl(slave, TIOCSCTTY, 0);
  shell_terminal = slave;
  struct sigaction foreground {};
  foreground.sa_handler = bring_job_to_foreground;
  sigemptyset(&foreground.sa_mask);
  sigaction(SIGUSR1, &foreground, nullptr);
  signal(SIGTTOU, SIG_IGN);  // the shell itself takes the terminal from the background
  pid_t programs[MAX_PROGRAMS] = {-1, -1};
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      usleep(stagger_us);
    }
    const pid_t group = i == 0 ? 0 : programs[0];
    programs[i] = fork();
    if (programs[i] == 0) {
      signal(SIGTTOU, SIG_DFL);
      run_program(slave, group, placement);
    }
    setpgid(programs[i], i == 0 ? programs[i] : programs[0]);
    shell_job = programs[0];
    if (write(events, &programs[i], sizeof programs[i]) != sizeof programs[i]) {
      _exit(1);
    }
  }
  for (int running = count; running > 0;) {
    job_event event{};
    event.program = waitpid(-programs[0], &event.wait_status, WUNTRACED | WCONTINUED);
    if (event.program < 0) {
      if (errno == EINTR) {
        continue;
      }
      _exit(1);
    }
    if (write(events, &event, sizeof event) != sizeof event) {
      _exit(1);
    }
    if (WIFEXITED(event.wait_status) || WIFSIGNALED(event.wait_status)) {
      --running;
    }
  }
  _exit(0);
}

// What readline leaves at a prompt: no line editing, no echo, Enter as CR.
termios line_editor_mode(const termios& normal) {
  termios mode = normal;
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  return mode;
}

enum class terminal_at_start { normal, line_editor };

// Starts the programs with the terminal in its normal mode, or in the mode a
// shell's line editor holds while `cmd &` starts a job.
shell_run start_job(job placement, int count = 1, useconds_t stagger_us = 0,
                    terminal_at_start at_start = terminal_at_start::normal) {
  shell_run run;
  if (openpty(&run.master, &run.slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed";
    return run;
  }
  tcgetattr(run.slave, &run.original);
  if (at_start == terminal_at_start::line_editor) {
    const termios editing = line_editor_mode(run.original);
    tcsetattr(run.slave, TCSANOW, &editing);
  }
  int events[2] = {-1, -1};
  if (pipe(events) != 0) {
    ADD_FAILURE() << "pipe failed";
    return run;
  }
  run.shell = fork();
  if (run.shell == 0) {
    close(events[0]);
    run_stand_in_shell(run.slave, events[1], placement, count, stagger_us);
  }
  close(events[1]);
  run.events = events[0];
  for (int i = 0; i < count; ++i) {
    if (read(run.events, &run.programs[i], sizeof run.programs[i]) != sizeof run.programs[i]) {
      ADD_FAILURE() << "the stand-in shell did not start program " << i;
      break;
    }
    run.program_count = i + 1;
  }
  return run;
}

// The next wait status the shell saw, or -1 when none came in time. The
// terminal's output is drained meanwhile.
job_event next_job_event(shell_run& run, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::string ignored;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{run.events, POLLIN, 0};
    if (poll(&ready, 1, 20) == 1) {
      job_event event{};
      return read(run.events, &event, sizeof event) == sizeof event ? event : job_event{-1, -1};
    }
    read_available(run.master, ignored, 0.01);
  }
  return {-1, -1};
}

int next_event(shell_run& run, double seconds) {
  return next_job_event(run, seconds).wait_status;
}

// Lets the terminal's output flow for a while.
void drain_for(shell_run& run, double seconds) {
  std::string ignored;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    read_available(run.master, ignored, 0.01);
  }
}

termios current_mode(const shell_run& run) {
  return mode_of(run.slave);
}

bool wait_for_mode(shell_run& run, bool single_key, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (in_single_key_mode(run.slave) == single_key) {
      return true;
    }
    drain_for(run, 0.01);
  }
  return false;
}

void finish(shell_run& run) {
  for (int i = 0; i < run.program_count; ++i) {
    if (run.programs[i] > 0) {
      kill(run.programs[i], SIGKILL);
    }
  }
  if (run.shell > 0) {
    int status = 0;
    waitpid(run.shell, &status, 0);
  }
  for (const int fd : {run.master, run.slave, run.events}) {
    if (fd >= 0) {
      close(fd);
    }
  }
}

class JobControl : public testing::Test {
 protected:
  void TearDown() override {
    finish(run);
  }
  // Waits for the stop that a background run meets at the key wait.
  void expect_stopped_at_the_wait() {
    const int stopped = next_event(run, OUTPUT_TIMEOUT_S);
    ASSERT_TRUE(stopped != -1 && WIFSTOPPED(stopped)) << "status " << stopped;
    EXPECT_EQ(WSTOPSIG(stopped), SIGTTOU);
  }
  // What kill %1 and timeout send to a stopped run: it dies of SIGTERM at
  // once, without waiting for the terminal.
  void expect_ended_by_terminate() {
    kill(run.programs[0], SIGTERM);
    kill(run.programs[0], SIGCONT);
    int status = next_event(run, END_TIMEOUT_S);
    if (status != -1 && WIFCONTINUED(status)) {
      status = next_event(run, END_TIMEOUT_S);
    }
    ASSERT_TRUE(status != -1 && WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    run.programs[0] = -1;
  }
  // Waits for the run to end by itself with status 0.
  void expect_clean_exit() {
    int status = next_event(run, EVENT_TIMEOUT_S);
    while (status != -1 && WIFCONTINUED(status)) {
      status = next_event(run, EVENT_TIMEOUT_S);
    }
    ASSERT_TRUE(status != -1 && WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    run.programs[0] = -1;
  }
  shell_run run;
};

TEST_F(JobControl, StoppedBackgroundRunEndsOnTerminateAndContinue) {
  run = start_job(job::background);
  // Output reaches the terminal from the background; the key wait stops
  // the program, as it stops any terminal program.
  expect_stopped_at_the_wait();

  expect_ended_by_terminate();
  EXPECT_TRUE(same_mode(current_mode(run), run.original));
}

TEST_F(JobControl, StopRestoresTheModeAndContinueTakesUpTheWait) {
  run = start_job(job::foreground);
  ASSERT_TRUE(wait_for_mode(run, true, OUTPUT_TIMEOUT_S)) << "never reached the key wait";

  kill(run.programs[0], SIGTSTP);
  const int stopped = next_event(run, EVENT_TIMEOUT_S);
  ASSERT_TRUE(stopped != -1 && WIFSTOPPED(stopped)) << "status " << stopped;
  EXPECT_EQ(WSTOPSIG(stopped), SIGTSTP);
  EXPECT_TRUE(same_mode(current_mode(run), run.original)) << "stopped in single-key mode";

  kill(run.programs[0], SIGCONT);
  EXPECT_TRUE(wait_for_mode(run, true, EVENT_TIMEOUT_S)) << "continued without single-key mode";
  const int continued = next_event(run, EVENT_TIMEOUT_S);
  EXPECT_TRUE(continued != -1 && WIFCONTINUED(continued)) << "status " << continued;

  ASSERT_EQ(write(run.master, "k", 1), 1);
  const int status = next_event(run, EVENT_TIMEOUT_S);
  ASSERT_TRUE(status != -1 && WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(same_mode(current_mode(run), run.original));
  run.programs[0] = -1;
}

// `cmd &` at a prompt: the run reaches its key wait while the shell's line
// editor holds the terminal, and stops there without taking anything. By the
// time it is ended or brought to the foreground, the shell has put back its
// normal mode, and that is the mode the run must leave behind.
TEST_F(JobControl, BackgroundRunStartedAtAPromptEndsLeavingTheShellsMode) {
  run = start_job(job::background, 1, 0, terminal_at_start::line_editor);
  expect_stopped_at_the_wait();
  tcsetattr(run.slave, TCSANOW, &run.original);  // the shell runs its next command
  expect_ended_by_terminate();
  EXPECT_TRUE(same_mode(current_mode(run), run.original)) << "left the line editor's mode";
}

TEST_F(JobControl, BackgroundRunBroughtToTheForegroundSavesTheModeItFindsThere) {
  run = start_job(job::background, 1, 0, terminal_at_start::line_editor);
  expect_stopped_at_the_wait();
  tcsetattr(run.slave, TCSANOW, &run.original);
  // fg, in a shell that repairs nothing afterwards.
  kill(run.shell, SIGUSR1);
  drain_for(run, 0.2);
  kill(run.programs[0], SIGCONT);
  ASSERT_TRUE(wait_for_mode(run, true, EVENT_TIMEOUT_S)) << "never took the terminal";
  ASSERT_EQ(write(run.master, "k", 1), 1);
  expect_clean_exit();
  EXPECT_TRUE(same_mode(current_mode(run), run.original)) << "left the line editor's mode";
}

// `for i in 1 2; do sumbench & done` in a script: both runs in the
// foreground, each waiting for a key of its own. Which run reads first is up
// to the kernel, so the case runs several times.
class RunsSharingATerminal : public JobControl, public testing::WithParamInterface<int> {};

TEST_P(RunsSharingATerminal, EachEndsOnOneKeyAndTheLastLeavesTheFirstsMode) {
  constexpr useconds_t STAGGER_US = 300000;
  run = start_job(job::foreground, 2, STAGGER_US);
  ASSERT_EQ(run.program_count, 2);
  ASSERT_TRUE(wait_for_mode(run, true, OUTPUT_TIMEOUT_S)) << "never reached the key wait";
  drain_for(run, 0.3);
  ASSERT_EQ(write(run.master, "a", 1), 1);
  drain_for(run, 0.6);
  ASSERT_EQ(write(run.master, "b", 1), 1);
  for (int ended = 0; ended < 2;) {
    const job_event event = next_job_event(run, EVENT_TIMEOUT_S);
    ASSERT_NE(event.program, -1) << ended << " of 2 runs ended; the other still waits";
    if (WIFCONTINUED(event.wait_status)) {
      continue;
    }
    ASSERT_TRUE(WIFEXITED(event.wait_status)) << "status " << event.wait_status;
    EXPECT_EQ(WEXITSTATUS(event.wait_status), 0);
    ++ended;
  }
  run.program_count = 0;
  EXPECT_TRUE(same_mode(current_mode(run), run.original)) << "left another run's mode";
}

INSTANTIATE_TEST_SUITE_P(Repeated, RunsSharingATerminal, testing::Range(0, 3));

}  // namespace
