// The key wait under job control. The program runs as the child of a
// stand-in shell: the shell leads the terminal's session, the program has a
// process group of its own, in the foreground or in the background, as an
// interactive shell runs a job. (Without a shell in the session between them,
// the program's group would be orphaned, and the kernel would neither stop it
// nor send it SIGTTOU.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "program_runner.h"

namespace {

constexpr double OUTPUT_TIMEOUT_S = 60;
constexpr double EVENT_TIMEOUT_S = 10;
// Ending a stopped background run must take no longer than this.
constexpr double END_TIMEOUT_S = 1;
constexpr int MAX_PROGRAMS = 2;
// A run that waits where nothing can come must end within this, and while it
// waits it may use at most this much processor time.
constexpr double GIVE_UP_TIMEOUT_S = 3;
constexpr double SLEEPING_WINDOW_S = 2;
constexpr double SLEEPING_CPU_S = 0.2;

enum class job { foreground, background };

struct job_event {
  pid_t program;
  int wait_status;
};

struct shell_run : pseudo_terminal {
  pid_t shell = -1;
  pid_t programs[MAX_PROGRAMS] = {-1, -1};
  int program_count = 0;
  int events = -1;  // the shell writes the programs' pids, then each wait status
};

// The stand-in shell's terminal and job, for its SIGUSR1 handler: `fg`
// without the mode repair that most shells add.
int shell_terminal = -1;
pid_t shell_job = -1;

extern "C" void bring_job_to_foreground(int /*signal_number*/) {
  tcsetpgrp(shell_terminal, shell_job);
}

// The shell's own prompt: the foreground back to the shell, no signal sent.
extern "C" void take_foreground_back(int /*signal_number*/) {
  tcsetpgrp(shell_terminal, getpgrp());
}

void install_shell_handler(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

// The shell leads the session and the terminal: SIGTTOU ignored, so that it
// may take the terminal from the background. `ignored` is a signal that the
// shell and its jobs ignore (nohup, a launcher's trap), or 0.
void become_stand_in_shell(int slave, int ignored) {
  setsid();
  ioctl(slave, TIOCSCTTY, 0);
  shell_terminal = slave;
  install_shell_handler(SIGUSR1, bring_job_to_foreground);
  install_shell_handler(SIGUSR2, take_foreground_back);
  signal(SIGTTOU, SIG_IGN);
  if (ignored != 0) {
    signal(ignored, SIG_IGN);
  }
}

// How a shell started the program: as a job of its own, or as a command in
// a script's background (`sumbench &` in `sh -c`), which a shell without job
// control starts with SIGINT and SIGQUIT ignored and input from /dev/null.
enum class started_as { job, script_background_command };

[[noreturn]] void run_program(int slave, pid_t group, job placement,
                              started_as how = started_as::job) {
  setpgid(0, group);
  if (placement == job::foreground) {
    signal(SIGTTOU, SIG_IGN);  // a background group may not take the terminal otherwise
    tcsetpgrp(slave, getpgrp());
    signal(SIGTTOU, SIG_DFL);
  }
  signal(SIGUSR1, SIG_DFL);
  signal(SIGUSR2, SIG_DFL);
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  dup2(how == started_as::script_background_command ? open("/dev/null", O_RDONLY) : slave, 0);
  dup2(slave, 1);
  dup2(slave, 2);
  if (how == started_as::script_background_command) {
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
  }
  exec_program({}, settle_pause::skipped);
}

// Starts `count` programs in one process group, `stagger_us` apart, and
// reports their wait statuses until all have ended.
[[noreturn]] void run_stand_in_shell(int slave, int events, job placement, int count,
                                     useconds_t stagger_us, int ignored) {
  become_stand_in_shell(slave, ignored);
  pid_t programs[MAX_PROGRAMS] = {-1, -1};
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      usleep(stagger_us);
    }
    const pid_t group = i == 0 ? 0 : programs[0];
    programs[i] = fork();
    if (programs[i] == 0) {
      if (ignored != SIGTTOU) {
        signal(SIGTTOU, SIG_DFL);
      }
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

// `sh -c 'sumbench & sleep 6'` at a prompt: the shell runs a script as a job
// of its own, the script starts the program in its group and ends before the
// program does, and the shell takes the foreground back without a signal and,
// as bash does, reads the terminal's mode as its own in the same moment. The
// events report the program's pid, then the script's end followed by the mode
// the shell read; the program itself is then the child of whoever reaps
// orphans. A shell that does not take the foreground back stands for a
// parent that is no shell (a program that exits without waiting for the
// run): it then stays in the session until the test ends it.
[[noreturn]] void run_stand_in_shell_with_script(int slave, int events, started_as how,
                                                 bool takes_foreground_back = true) {
  become_stand_in_shell(slave, 0);
  int started[2] = {-1, -1};
  if (pipe(started) != 0) {
    _exit(1);
  }
  const pid_t script = fork();
  if (script == 0) {
    setpgid(0, 0);
    tcsetpgrp(slave, getpgrp());
    const pid_t program = fork();
    if (program == 0) {
      signal(SIGTTOU, SIG_DFL);
      run_program(slave, getpgrp(), job::background, how);
    }
    if (write(started[1], &program, sizeof program) != sizeof program) {
      _exit(1);
    }
    for (;;) {
      pause();  // until the test ends the script
    }
  }
  setpgid(script, script);
  job_event event{};
  if (read(started[0], &event.program, sizeof event.program) != sizeof event.program ||
      write(events, &event.program, sizeof event.program) != sizeof event.program) {
    _exit(1);
  }
  event.program = waitpid(script, &event.wait_status, 0);
  if (takes_foreground_back) {
    take_foreground_back(0);
  }
  termios mode_read{};
  tcgetattr(slave, &mode_read);
  if (write(events, &event, sizeof event) != sizeof event ||
      write(events, &mode_read, sizeof mode_read) != sizeof mode_read) {
    _exit(1);
  }
  // Leaving the session would hang up the foreground group, which is still
  // the program's where the foreground was not taken back: the test ends it.
  while (!takes_foreground_back) {
    pause();
  }
  _exit(0);
}

// `sh -c 'timeout 60 sumbench'` at a dash prompt: the shell runs the script
// as a job in the foreground; the script (no job control, SIGTTOU as it came)
// starts a command that makes a process group of its own, as timeout does,
// and waits for it. No shell can bring that group to the foreground. The
// events report the program's pid, then each wait status the script sees.
[[noreturn]] void run_stand_in_shell_with_grouped_command(int slave, int events) {
  become_stand_in_shell(slave, 0);
  const pid_t script = fork();
  if (script == 0) {
    setpgid(0, 0);
    tcsetpgrp(slave, getpgrp());
    signal(SIGTTOU, SIG_DFL);
    const pid_t program = fork();
    if (program == 0) {
      run_program(slave, 0, job::background);
    }
    if (write(events, &program, sizeof program) != sizeof program) {
      _exit(1);
    }
    for (;;) {
      job_event event{program, 0};
      if (waitpid(program, &event.wait_status, WUNTRACED) != program ||
          write(events, &event, sizeof event) != sizeof event) {
        _exit(1);
      }
      if (!WIFSTOPPED(event.wait_status)) {
        _exit(0);
      }
    }
  }
  setpgid(script, script);
  int status = 0;
  waitpid(script, &status, 0);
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

// Forks the stand-in shell, which runs `shell(events)` and never returns;
// the test keeps the read end of its events. False (with a test failure)
// without a pipe.
template <typename Shell>
bool fork_stand_in(shell_run& run, Shell shell) {
  int events[2] = {-1, -1};
  if (pipe(events) != 0) {
    ADD_FAILURE() << "pipe failed";
    return false;
  }
  run.shell = fork();
  if (run.shell == 0) {
    close(events[0]);
    close(run.master);  // the terminal hangs up when the test closes its side
    shell(events[1]);
  }
  close(events[1]);
  run.events = events[0];
  return true;
}

// Starts the programs with the terminal in its normal mode, or in the mode a
// shell's line editor holds while `cmd &` starts a job.
shell_run start_job(job placement, int count = 1, useconds_t stagger_us = 0,
                    terminal_at_start at_start = terminal_at_start::normal, int ignored = 0) {
  shell_run run;
  if (!open_pseudo_terminal(run)) {
    return run;
  }
  if (at_start == terminal_at_start::line_editor) {
    const termios editing = line_editor_mode(run.original);
    tcsetattr(run.slave, TCSANOW, &editing);
  }
  if (!fork_stand_in(run, [&](int events) {
        run_stand_in_shell(run.slave, events, placement, count, stagger_us, ignored);
      })) {
    return run;
  }
  for (int i = 0; i < count; ++i) {
    if (read(run.events, &run.programs[i], sizeof run.programs[i]) != sizeof run.programs[i]) {
      ADD_FAILURE() << "the stand-in shell did not start program " << i;
      break;
    }
    run.program_count = i + 1;
  }
  return run;
}

// The same with a script between the shell and the program: programs[0] is
// the program, programs[1] the script, which the test ends.
shell_run start_script_job(started_as how = started_as::job,
                           bool shell_takes_foreground_back = true) {
  shell_run run;
  if (!open_pseudo_terminal(run) || !fork_stand_in(run, [&](int events) {
        run_stand_in_shell_with_script(run.slave, events, how, shell_takes_foreground_back);
      })) {
    return run;
  }
  if (read(run.events, &run.programs[0], sizeof run.programs[0]) != sizeof run.programs[0]) {
    ADD_FAILURE() << "the stand-in script did not start the program";
    return run;
  }
  run.programs[1] = getpgid(run.programs[0]);  // the script leads the program's group
  run.program_count = 2;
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

// Processor time (user and system) a process has used so far, or -1.
double cpu_seconds(pid_t pid) {
  const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY);
  std::string text;
  if (fd >= 0) {
    read_available(fd, text, 0);
    close(fd);
  }
  const std::size_t after_name = text.rfind(')');
  if (after_name == std::string::npos) {
    return -1;
  }
  unsigned long user = 0;
  unsigned long system = 0;
  // state, parent, group, session, tty, tty group, flags, 4 fault counts, then the times.
  if (std::sscanf(text.c_str() + after_name + 1,
                  " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2) {
    return -1;
  }
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The process that holds the terminal's turn (its lock on the device), or -1.
pid_t turn_holder(const shell_run& run) {
  const char* path = ttyname(run.slave);
  const int device = path != nullptr ? open(path, O_RDWR | O_NOCTTY) : -1;
  if (device < 0) {
    return -1;
  }
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  const bool asked = fcntl(device, F_GETLK, &lock) == 0;
  close(device);
  return asked && lock.l_type != F_UNLCK ? lock.l_pid : -1;
}

// Reads the terminal until `reports` cycle reports have been printed on it.
bool read_until_reports(shell_run& run, std::size_t reports) {
  const auto done = [&](const std::string& text) { return holds_cycle_reports(text, reports, ""); };
  return done(read_until(run.master, done, OUTPUT_TIMEOUT_S));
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
  close_pseudo_terminal(run);
  if (run.events >= 0) {
    close(run.events);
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
  ASSERT_TRUE(wait_for_single_key_mode(run, true, OUTPUT_TIMEOUT_S))
      << "never reached the key wait";

  kill(run.programs[0], SIGTSTP);
  const int stopped = next_event(run, EVENT_TIMEOUT_S);
  ASSERT_TRUE(stopped != -1 && WIFSTOPPED(stopped)) << "status " << stopped;
  EXPECT_EQ(WSTOPSIG(stopped), SIGTSTP);
  EXPECT_TRUE(same_mode(current_mode(run), run.original)) << "stopped in single-key mode";

  kill(run.programs[0], SIGCONT);
  EXPECT_TRUE(wait_for_single_key_mode(run, true, EVENT_TIMEOUT_S))
      << "continued without single-key mode";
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
  ASSERT_TRUE(wait_for_single_key_mode(run, true, EVENT_TIMEOUT_S)) << "never took the terminal";
  ASSERT_EQ(write(run.master, "k", 1), 1);
  expect_clean_exit();
  EXPECT_TRUE(same_mode(current_mode(run), run.original)) << "left the line editor's mode";
}

// `nohup sumbench`, then the terminal's window is closed: the terminal hangs
// up, every read gives end of input, and the wait ends with the status the
// program would have had.
TEST_F(JobControl, HangUpWithHangupIgnoredEndsTheWait) {
  run = start_job(job::foreground, 1, 0, terminal_at_start::normal, SIGHUP);
  ASSERT_TRUE(wait_for_single_key_mode(run, true, OUTPUT_TIMEOUT_S))
      << "never reached the key wait";
  const double cpu_before = cpu_seconds(run.programs[0]);
  close(run.master);
  run.master = -1;
  int status = next_event(run, GIVE_UP_TIMEOUT_S);
  if (status == -1) {
    ADD_FAILURE() << "still waiting on a hung-up terminal, having used "
                  << cpu_seconds(run.programs[0]) - cpu_before << " s of processor time";
    return;
  }
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  run.programs[0] = -1;
}

// `sh -c "trap '' TTOU; exec sumbench" &`: nothing can stop the run in the
// background, so it sleeps there without taking the terminal, and takes it
// once it is brought to the foreground.
TEST_F(JobControl, BackgroundRunThatCannotBeStoppedSleepsUntilTheForeground) {
  run = start_job(job::background, 1, 0, terminal_at_start::normal, SIGTTOU);
  ASSERT_TRUE(read_until_reports(run, 1)) << "no cycle report";
  const double cpu_before = cpu_seconds(run.programs[0]);
  drain_for(run, SLEEPING_WINDOW_S);
  EXPECT_LT(cpu_seconds(run.programs[0]) - cpu_before, SLEEPING_CPU_S) << "busy in the background";
  EXPECT_TRUE(same_mode(current_mode(run), run.original))
      << "took the terminal from the background";

  kill(run.shell, SIGUSR1);  // fg
  drain_for(run, 0.2);
  kill(run.programs[0], SIGCONT);
  ASSERT_TRUE(wait_for_single_key_mode(run, true, EVENT_TIMEOUT_S)) << "never took the terminal";
  ASSERT_EQ(write(run.master, "k", 1), 1);
  expect_clean_exit();
  EXPECT_TRUE(same_mode(current_mode(run), run.original));
}

// `sh -c 'sumbench & sleep 6'`: the script ends while the run holds the
// terminal, and the shell takes the foreground back without a signal. The
// run gives the terminal back (its mode and its turn) and, its group now
// orphaned, ends its wait.
TEST_F(JobControl, RunWhoseScriptEndsGivesTheTerminalBackAndEnds) {
  prctl(PR_SET_CHILD_SUBREAPER, 1);  // the orphaned program becomes ours to reap
  run = start_script_job();
  ASSERT_EQ(run.program_count, 2);
  ASSERT_TRUE(wait_for_single_key_mode(run, true, OUTPUT_TIMEOUT_S))
      << "never reached the key wait";
  kill(run.programs[1], SIGKILL);
  const job_event script = next_job_event(run, EVENT_TIMEOUT_S);
  ASSERT_EQ(script.program, run.programs[1]) << "the script did not end";
  EXPECT_TRUE(wait_for_single_key_mode(run, false, GIVE_UP_TIMEOUT_S)) << "left in single-key mode";
  EXPECT_TRUE(same_mode(current_mode(run), run.original));
  int status = 0;
  const bool ended = wait_for_exit(run.programs[0], status, GIVE_UP_TIMEOUT_S);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_TRUE(ended) << "the orphaned run still waits";
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  run.programs[0] = -1;
}

// A parent that is no shell ends while the run waits (a program that
// started it and exited without waiting for it), and nothing takes the
// foreground from the run's group: with its parent gone, the run gives the
// terminal back and ends its wait all the same.
TEST_F(JobControl, RunWhoseParentEndsGivesTheTerminalBackAndEnds) {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  run = start_script_job(started_as::job, false);
  ASSERT_EQ(run.program_count, 2);
  ASSERT_TRUE(wait_for_single_key_mode(run, true, OUTPUT_TIMEOUT_S))
      << "never reached the key wait";
  kill(run.programs[1], SIGKILL);
  const job_event parent = next_job_event(run, EVENT_TIMEOUT_S);
  ASSERT_EQ(parent.program, run.programs[1]) << "the parent did not end";
  run.programs[1] = run.shell;  // the stand-in shell stays until the test ends it
  EXPECT_TRUE(wait_for_single_key_mode(run, false, GIVE_UP_TIMEOUT_S)) << "left in single-key mode";
  EXPECT_TRUE(same_mode(current_mode(run), run.original));
  int status = 0;
  const bool ended = wait_for_exit(run.programs[0], status, GIVE_UP_TIMEOUT_S);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_TRUE(ended) << "the run still waits with its parent gone";
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  run.programs[0] = -1;
}

// `sh -c 'timeout 60 sumbench'` under dash: the run's group is in the
// background and no shell can bring it to the foreground, so the run does
// not stop there for good: its wait ends at once.
TEST_F(JobControl, RunInAGroupThatNoShellStartedDoesNotStopAtItsWait) {
  if (!open_pseudo_terminal(run) || !fork_stand_in(run, [&](int events) {
        run_stand_in_shell_with_grouped_command(run.slave, events);
      })) {
    return;
  }
  ASSERT_EQ(read(run.events, &run.programs[0], sizeof run.programs[0]),
            static_cast<ssize_t>(sizeof run.programs[0]));
  run.program_count = 1;
  const int status = next_event(run, OUTPUT_TIMEOUT_S);
  ASSERT_NE(status, -1) << "the run neither ended nor stopped";
  ASSERT_FALSE(WIFSTOPPED(status))
      << "stopped by signal " << WSTOPSIG(status) << ", where nothing can continue it";
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(same_mode(current_mode(run), run.original));
  run.programs[0] = -1;
}

// The same, as a shell without job control starts `sumbench &`: the run
// does not take the terminal at all, so that the mode the interactive shell
// reads when the script ends is the one it had, and its wait ends at once.
TEST_F(JobControl, ScriptsBackgroundCommandLeavesTheTerminalToTheShell) {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  run = start_script_job(started_as::script_background_command);
  ASSERT_EQ(run.program_count, 2);
  ASSERT_TRUE(read_until_reports(run, 1)) << "no cycle report";
  drain_for(run, 0.3);  // time enough to have taken the terminal, had it tried
  kill(run.programs[1], SIGKILL);
  const job_event script = next_job_event(run, EVENT_TIMEOUT_S);
  ASSERT_EQ(script.program, run.programs[1]) << "the script did not end";
  termios read_by_the_shell{};
  ASSERT_EQ(read(run.events, &read_by_the_shell, sizeof read_by_the_shell),
            static_cast<ssize_t>(sizeof read_by_the_shell));
  EXPECT_TRUE(same_mode(read_by_the_shell, run.original)) << "the shell read single-key mode";
  EXPECT_TRUE(same_mode(current_mode(run), run.original));
  int status = 0;
  const bool ended = wait_for_exit(run.programs[0], status, GIVE_UP_TIMEOUT_S);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_TRUE(ended) << "the run still waits";
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  run.programs[0] = -1;
}

// Two runs in turn, the one holding the terminal killed by SIGKILL (which no
// program can answer): the other takes over and saves single-key mode as the
// mode it found, but leaves the usual mode behind, not that one.
TEST_F(JobControl, RunAfterAKilledHolderLeavesTheUsualModeBehind) {
  constexpr useconds_t STAGGER_US = 300000;
  run = start_job(job::foreground, 2, STAGGER_US);
  ASSERT_EQ(run.program_count, 2);
  ASSERT_TRUE(read_until_reports(run, 2)) << "no two cycle reports";
  ASSERT_TRUE(wait_for_single_key_mode(run, true, EVENT_TIMEOUT_S)) << "never reached the key wait";
  const pid_t holder = turn_holder(run);
  ASSERT_TRUE(holder == run.programs[0] || holder == run.programs[1]) << "holder " << holder;
  kill(holder, SIGKILL);
  // The key waits in the terminal until the other run has taken it.
  ASSERT_EQ(write(run.master, "k", 1), 1);
  for (int ended = 0; ended < 2;) {
    const job_event event = next_job_event(run, EVENT_TIMEOUT_S);
    ASSERT_NE(event.program, -1) << ended << " of 2 runs ended";
    if (WIFEXITED(event.wait_status) || WIFSIGNALED(event.wait_status)) {
      ++ended;
    }
  }
  run.program_count = 0;
  EXPECT_TRUE(same_mode(current_mode(run), run.original)) << "the killed run's mode made permanent";
}

// kill -STOP, the shell's prompt back (no mode repair, as in dash), then
// kill -CONT from outside: continued in the background with the terminal
// still in its own mode, the run puts the saved mode back before it waits
// for the foreground.
TEST_F(JobControl, RunContinuedInTheBackgroundGivesTheModeBack) {
  run = start_job(job::foreground);
  ASSERT_TRUE(wait_for_single_key_mode(run, true, OUTPUT_TIMEOUT_S))
      << "never reached the key wait";
  kill(run.programs[0], SIGSTOP);
  const int stopped = next_event(run, EVENT_TIMEOUT_S);
  ASSERT_TRUE(stopped != -1 && WIFSTOPPED(stopped)) << "status " << stopped;
  kill(run.shell, SIGUSR2);
  drain_for(run, 0.2);
  kill(run.programs[0], SIGCONT);
  EXPECT_TRUE(wait_for_single_key_mode(run, false, EVENT_TIMEOUT_S)) << "left in single-key mode";
  EXPECT_TRUE(same_mode(current_mode(run), run.original));
  int status = next_event(run, EVENT_TIMEOUT_S);
  if (status != -1 && WIFCONTINUED(status)) {
    status = next_event(run, EVENT_TIMEOUT_S);
  }
  ASSERT_TRUE(status != -1 && WIFSTOPPED(status)) << "status " << status;
  EXPECT_EQ(WSTOPSIG(status), SIGTTOU);
  expect_ended_by_terminate();
}

// `for i in 1 2; do sumbench & done` in a script: both runs in the
// foreground, each waiting for a key of its own. Which run reads first is up
// to the kernel, so the case runs several times.
class RunsSharingATerminal : public JobControl, public testing::WithParamInterface<int> {};

TEST_P(RunsSharingATerminal, EachEndsOnOneKeyAndTheLastLeavesTheFirstsMode) {
  constexpr useconds_t STAGGER_US = 300000;
  run = start_job(job::foreground, 2, STAGGER_US);
  ASSERT_EQ(run.program_count, 2);
  ASSERT_TRUE(wait_for_single_key_mode(run, true, OUTPUT_TIMEOUT_S))
      << "never reached the key wait";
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
