// The stand-in shell of the job-control tests (stand_in_shell.h).
#include "stand_in_shell.h"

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

namespace stand_in_shell {

namespace {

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

}  // namespace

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

// Starts the programs with the terminal in its normal mode, or in the mode a
// shell's line editor holds while `cmd &` starts a job.
shell_run start_job(job placement, int count, useconds_t stagger_us, terminal_at_start at_start,
                    int ignored) {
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
shell_run start_script_job(started_as how, bool shell_takes_foreground_back) {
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

}  // namespace stand_in_shell
