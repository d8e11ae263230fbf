// The key wait where no shell with job control brings the run back: a
// script that ends first, a parent that goes, a group that no shell started,
// a script's background command, a killed holder of the terminal's turn, a
// run continued in the background, and several runs sharing one terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

#include "program_runner.h"
#include "stand_in_shell.h"

namespace {

using namespace stand_in_shell;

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
