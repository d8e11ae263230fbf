// The operating-system layer: the same few functions on every system, with
// one implementation per system (POSIX, Win32).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace sumbench {

// Sleeps for the whole duration, even when a signal interrupts the sleep.
void pause_milliseconds(std::uint32_t milliseconds);

// Lets whatever else is ready run now (sched_yield, Sleep(0)), so that a
// timing loop starts on a fresh time slice.
void yield_time_slice();

// A timing block raises the process's priority and then puts back the one it
// found, so that a run started at a lower priority (nice 5) keeps it between
// the blocks. Without the right to raise it, the process keeps its priority:
// the result says whether it was raised, for whoever records that.
bool set_process_priority_high();
void restore_process_priority();

// The high level, and the normal one the process has unless it was started
// at another, as the system reports them (nice values on POSIX, priority
// classes on Windows), for whoever checks which one is in force.
extern const long PROCESS_PRIORITY_HIGH;
extern const long PROCESS_PRIORITY_NORMAL;

// Gives standard output its buffer: on a terminal or console every line is
// written out before the print returns; to a file or pipe it is written in
// full blocks of `size` bytes. On Windows, "\n" is written as CR LF.
void configure_stdout_buffering(char* buffer, std::size_t size);

// Lets go of standard output once all of it is written, where it is not a
// terminal or console: a pipe's reader then reaches the end of the output
// while the program still waits for its key (`sumbench | less`, then G),
// instead of waiting with it. The null device takes its place.
void release_standard_output();

// Whether standard error is a terminal or console, where progress may be shown.
bool stderr_is_terminal();
// Whether standard output is, where colour may be used.
bool stdout_is_terminal();

// Runs the calling thread on one processor only, numbered from 0, of those
// the process may run on. Returns nullptr on success, or why it could not be
// done. The process's own set of processors is left as it is, so that a later
// pin may take any other of them.
const char* pin_to_processor(unsigned processor);

// Lets the calling thread run again wherever it could before its first pin;
// nothing where it was never pinned.
void unpin_from_processor();

// The processors this process may run on now, numbered from 0 and in
// rising order, as many as `processors` holds; returns how many were
// written, 0 where the system does not say.
std::size_t allowed_processors(std::span<unsigned> processors);

}  // namespace sumbench
