// The key wait under job control. The program runs as the child of a
// stand-in shell: the shell leads the terminal's session, the program has a
// process group of its own, in the foreground or in the background, as an
// interactive shell runs a job. (Without a shell in the session between them,
// the program's group would be orphaned, and the kernel would neither stop it
// nor send it SIGTTOU.)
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

}  // namespace
