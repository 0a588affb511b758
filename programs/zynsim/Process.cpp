#include "Process.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "HalApi.h"

namespace zynsim {
namespace {

// Set by the signal handler: a lock-free atomic is safe to store there.
std::atomic<int> gStopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void noteStopSignal(int signal) {
  int none = 0;
  gStopSignal.compare_exchange_strong(none, signal, std::memory_order_relaxed);
}

}  // namespace

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = noteStopSignal;
  sigemptyset(&action.sa_mask);
  // A write or a wait interrupted by the signal goes on: the run stops at
  // the end of its cycle, not in the middle of a line.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

int StopSignal() { return gStopSignal.load(std::memory_order_relaxed); }

std::string SignalName(int signal) {
  if (signal == SIGINT) return "SIGINT";
  if (signal == SIGTERM) return "SIGTERM";
  return "signal " + std::to_string(signal);
}

std::FILE* TakeStandardOutput(std::string& error) {
  std::fflush(stdout);
  const int kept = dup(STDOUT_FILENO);
  std::FILE* log = kept < 0 ? nullptr : fdopen(kept, "w");
  if (log == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    error = std::string("cannot keep standard output for the log: ") + std::strerror(errno);
    if (log != nullptr) {
      std::fclose(log);
    } else if (kept >= 0) {
      close(kept);
    }
    return nullptr;
  }
  std::setvbuf(log, nullptr, _IONBF, 0);
  return log;
}

std::string LoadedHalPath() {
  // The loader knows which file the HAL's own entry point came from.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&HAL_Initialize), &info) == 0 || info.dli_fname == nullptr) {
    return "";
  }
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved) != nullptr) return resolved;
  return info.dli_fname;
}

}  // namespace zynsim
