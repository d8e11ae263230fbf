// The stand-in shell the job-control tests run the program under: it leads
// the terminal's session, the program has a process group of its own, in the
// foreground or in the background, as an interactive shell runs a job.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>

#include "program_runner.h"

namespace stand_in_shell {
inline constexpr double OUTPUT_TIMEOUT_S = 60;
inline constexpr double EVENT_TIMEOUT_S = 10;
// Ending a stopped background run must take no longer than this.
inline constexpr double END_TIMEOUT_S = 1;
inline constexpr int MAX_PROGRAMS = 2;
// A run that waits where nothing can come must end within this, and while it
// waits it may use at most this much processor time.
inline constexpr double GIVE_UP_TIMEOUT_S = 3;
inline constexpr double SLEEPING_WINDOW_S = 2;
inline constexpr double SLEEPING_CPU_S = 0.2;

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

// How a shell started the program: as a job of its own, or as a command in
// a script's background (`sumbench &` in `sh -c`), which a shell without job
// control starts with SIGINT and SIGQUIT ignored and input from /dev/null.
enum class started_as { job, script_background_command };

enum class terminal_at_start { normal, line_editor };

// `sh -c 'timeout 60 sumbench'` at a dash prompt, in the stand-in shell
// (see stand_in_shell.cpp); never returns.
[[noreturn]] void run_stand_in_shell_with_grouped_command(int slave, int events);

// What readline leaves at a prompt: no line editing, no echo, Enter as CR.
termios line_editor_mode(const termios& normal);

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
                    terminal_at_start at_start = terminal_at_start::normal, int ignored = 0);
// The same with a script between the shell and the program: programs[0] is
// the program, programs[1] the script, which the test ends.
shell_run start_script_job(started_as how = started_as::job,
                           bool shell_takes_foreground_back = true);
// The next wait status the shell saw, or -1 when none came in time. The
// terminal's output is drained meanwhile.
job_event next_job_event(shell_run& run, double seconds);
int next_event(shell_run& run, double seconds);
// Lets the terminal's output flow for a while.
void drain_for(shell_run& run, double seconds);
termios current_mode(const shell_run& run);
// Processor time (user and system) a process has used so far, or -1.
double cpu_seconds(pid_t pid);
// The process that holds the terminal's turn (its lock on the device), or -1.
pid_t turn_holder(const shell_run& run);
// Reads the terminal until `reports` cycle reports have been printed on it.
bool read_until_reports(shell_run& run, std::size_t reports);
void finish(shell_run& run);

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

}  // namespace stand_in_shell
