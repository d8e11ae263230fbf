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

#include <chrono>
#include <csignal>
#include <string>

#include "program_runner.h"

namespace {

constexpr double OUTPUT_TIMEOUT_S = 60;
constexpr double EVENT_TIMEOUT_S = 10;
// Ending a stopped background run must take no longer than this.
constexpr double END_TIMEOUT_S = 1;

enum class job { foreground, background };

struct shell_run {
  pid_t shell = -1;
  pid_t program = -1;
  int master = -1;
  int slave = -1;
  int events = -1;  // the shell writes the program's pid, then each wait status
  termios original{};
};

[[noreturn]] void run_stand_in_shell(int slave, int events, job placement) {
  setsid();
  ioctl(slave, TIOCSCTTY, 0);
  const pid_t program = fork();
  if (program == 0) {
    setpgid(0, 0);
    if (placement == job::foreground) {
      signal(SIGTTOU, SIG_IGN);  // a background group may not take the terminal otherwise
      tcsetpgrp(slave, getpgrp());
      signal(SIGTTOU, SIG_DFL);
    }
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    execl(SUMBENCH_PROGRAM_PATH, SUMBENCH_PROGRAM_PATH, static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(program, program);
  if (write(events, &program, sizeof program) != sizeof program) {
    _exit(1);
  }
  for (;;) {
    int status = 0;
    if (waitpid(program, &status, WUNTRACED | WCONTINUED) != program) {
      _exit(1);
    }
    if (write(events, &status, sizeof status) != sizeof status) {
      _exit(1);
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      _exit(0);
    }
  }
}

shell_run start_job(job placement) {
  shell_run run;
  if (openpty(&run.master, &run.slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed";
    return run;
  }
  tcgetattr(run.slave, &run.original);
  int events[2] = {-1, -1};
  if (pipe(events) != 0) {
    ADD_FAILURE() << "pipe failed";
    return run;
  }
  run.shell = fork();
  if (run.shell == 0) {
    close(events[0]);
    run_stand_in_shell(run.slave, events[1], placement);
  }
  close(events[1]);
  run.events = events[0];
  if (read(run.events, &run.program, sizeof run.program) != sizeof run.program) {
    ADD_FAILURE() << "the stand-in shell did not start the program";
  }
  return run;
}

// The next wait status the shell saw, or -1 when none came in time. The
// terminal's output is drained meanwhile.
int next_event(shell_run& run, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::string ignored;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{run.events, POLLIN, 0};
    if (poll(&ready, 1, 20) == 1) {
      int status = 0;
      return read(run.events, &status, sizeof status) == sizeof status ? status : -1;
    }
    read_available(run.master, ignored, 0.01);
  }
  return -1;
}

bool same_mode(const termios& a, const termios& b) {
  return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

termios current_mode(const shell_run& run) {
  termios now{};
  tcgetattr(run.slave, &now);
  return now;
}

bool wait_for_mode(const shell_run& run, bool single_key, double seconds) {
  for (double waited = 0; waited < seconds; waited += 0.01) {
    const termios now = current_mode(run);
    const bool is_single_key = (now.c_lflag & (ICANON | ECHO | ISIG)) == 0;
    if (is_single_key == single_key) {
      return true;
    }
    usleep(10000);
  }
  return false;
}

void finish(shell_run& run) {
  if (run.program > 0) {
    kill(run.program, SIGKILL);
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
  shell_run run;
};

TEST_F(JobControl, StoppedBackgroundRunEndsOnTerminateAndContinue) {
  run = start_job(job::background);
  // Output reaches the terminal from the background; the switch to
  // single-key mode stops the program, as it stops any terminal program.
  const int stopped = next_event(run, OUTPUT_TIMEOUT_S);
  ASSERT_TRUE(stopped != -1 && WIFSTOPPED(stopped)) << "status " << stopped;
  EXPECT_EQ(WSTOPSIG(stopped), SIGTTOU);

  // What kill %1 and timeout send.
  kill(run.program, SIGTERM);
  kill(run.program, SIGCONT);
  int status = next_event(run, END_TIMEOUT_S);
  if (status != -1 && WIFCONTINUED(status)) {
    status = next_event(run, END_TIMEOUT_S);
  }
  ASSERT_TRUE(status != -1 && WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_TRUE(same_mode(current_mode(run), run.original));
  run.program = -1;
}

TEST_F(JobControl, StopRestoresTheModeAndContinueTakesUpTheWait) {
  run = start_job(job::foreground);
  ASSERT_TRUE(wait_for_mode(run, true, OUTPUT_TIMEOUT_S)) << "never reached the key wait";

  kill(run.program, SIGTSTP);
  const int stopped = next_event(run, EVENT_TIMEOUT_S);
  ASSERT_TRUE(stopped != -1 && WIFSTOPPED(stopped)) << "status " << stopped;
  EXPECT_EQ(WSTOPSIG(stopped), SIGTSTP);
  EXPECT_TRUE(same_mode(current_mode(run), run.original)) << "stopped in single-key mode";

  kill(run.program, SIGCONT);
  EXPECT_TRUE(wait_for_mode(run, true, EVENT_TIMEOUT_S)) << "continued without single-key mode";
  const int continued = next_event(run, EVENT_TIMEOUT_S);
  EXPECT_TRUE(continued != -1 && WIFCONTINUED(continued)) << "status " << continued;

  ASSERT_EQ(write(run.master, "k", 1), 1);
  const int status = next_event(run, EVENT_TIMEOUT_S);
  ASSERT_TRUE(status != -1 && WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(same_mode(current_mode(run), run.original));
  run.program = -1;
}

}  // namespace
