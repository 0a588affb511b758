// Process.h - what zynsim does with the process around it: the signals that
// end a run early, a pipe that closes, standard output kept for the log
// alone, and which HAL it runs on. The operating system's calls for these
// are here alone.
//
//   CatchStopSignals();                 Ctrl-C now ends the run after its
//   ...                                 current cycle
//   if (StopSignal() != 0) ...          SIGINT or SIGTERM came
//
// Used by zynsim's main.
#pragma once

#include <cstdio>
#include <string>

namespace zynsim {

// From now on SIGINT and SIGTERM only note that a stop was asked for, and a
// write to a pipe whose reader has gone fails with EPIPE instead of ending
// the process (SIGPIPE is ignored).
void CatchStopSignals();

// The signal that asked for a stop (SIGINT or SIGTERM), or 0. Safe to call
// from any thread.
int StopSignal();

// "SIGINT", "SIGTERM", or "signal N".
std::string SignalName(int signal);

// Standard output kept for the log alone: returns a stream that writes
// where standard output went, unbuffered, and points standard output itself
// at standard error, so that whatever else prints there (the HAL's own
// lines, a simulation extension's) cannot land among the frames. nullptr,
// with `error` saying why, when it cannot.
std::FILE* TakeStandardOutput(std::string& error);

// The file of the libwpiHal that this process runs on, as an absolute path
// (such as /usr/lib/zynlibwpi/host/libwpiHal.so); "" if the loader cannot
// tell.
std::string LoadedHalPath();

}  // namespace zynsim
