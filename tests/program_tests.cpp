// The built program with no terminal: standard output to a pipe or a file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "driver/benchmark_phase.h"
#include "program_runner.h"

using namespace sumbench;

namespace {

void expect_whole_output(const std::string& output) {
  const std::string table = expected_table("\n");
  // The ASSERT leaves only this helper, so the calling test goes on; without it, an output shorter
  // than the table would make substr(table.size()) throw.
  ASSERT_GE(output.size(), table.size()) << output;
  EXPECT_EQ(output.substr(0, table.size()), table);
  EXPECT_TRUE(is_cycle_report(output.substr(table.size()), "\n"))
      << "report: [" << output.substr(table.size()) << "]";
}

TEST(Program, PrintsTableThenReportAndExitsZeroWithoutATerminal) {
  // The one run that keeps the real settling pause, and sees it last.
  const finished_run run = run_without_terminal({}, "", settle_pause::real);
  // WEXITSTATUS has a meaning only after a normal exit, so a run ended by a signal stops the test
  // here.
  ASSERT_TRUE(WIFEXITED(run.wait_status));
  EXPECT_EQ(WEXITSTATUS(run.wait_status), 0);
  expect_whole_output(run.standard_output);
  EXPECT_EQ(run.standard_error, "");
  // This is a lower bound only, as the run's own work adds to the pause; dividing by 1000.0 keeps
  // the fraction of a second.
  EXPECT_GE(run.seconds, SETTLE_PAUSE_MS / 1000.0);
}

TEST(Program, ArgumentsChangeNothing) {
  const finished_run run = run_without_terminal({"--help", "-x", "99", "", "/dev/tty"});
  ASSERT_TRUE(WIFEXITED(run.wait_status));
  EXPECT_EQ(WEXITSTATUS(run.wait_status), 0);
  expect_whole_output(run.standard_output);
  EXPECT_EQ(run.standard_error, "");
}

TEST(Program, FailedWriteIsReportedWithStatusOne) {
  // On Linux /dev/full can be opened, but writes to it fail with ENOSPC, whose message ends the
  // expected error line.
  const finished_run run = run_without_terminal({}, "/dev/full");
  ASSERT_TRUE(WIFEXITED(run.wait_status));
  EXPECT_EQ(WEXITSTATUS(run.wait_status), 1);
  EXPECT_EQ(run.standard_error, "sumbench: write error: No space left on device\n");
}

}  // namespace
