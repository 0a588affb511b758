#include "Process.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

#include <atomic>
#include <cerrno>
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
#ifdef _WIN32
  // One signal is all a run needs: the handler may fall back to the
  // default after it, as Windows' C library does.
  std::signal(SIGINT, noteStopSignal);
  std::signal(SIGTERM, noteStopSignal);
#else
  struct sigaction action {};
  action.sa_handler = noteStopSignal;
  sigemptyset(&action.sa_mask);
  // A write or a wait interrupted by the signal goes on: the run stops at
  // the end of its cycle, not in the middle of a line.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

int StopSignal() { return gStopSignal.load(std::memory_order_relaxed); }

std::string SignalName(int signal) {
  if (signal == SIGINT) return "SIGINT";
  if (signal == SIGTERM) return "SIGTERM";
  return "signal " + std::to_string(signal);
}

std::FILE* TakeStandardOutput(std::string& error) {
  std::fflush(stdout);
#ifdef _WIN32
  const int kept = _dup(_fileno(stdout));
  std::FILE* log = kept < 0 ? nullptr : _fdopen(kept, "wb");
  const bool moved = log != nullptr && _dup2(_fileno(stderr), _fileno(stdout)) == 0;
#else
  const int kept = dup(STDOUT_FILENO);
  std::FILE* log = kept < 0 ? nullptr : fdopen(kept, "w");
  const bool moved = log != nullptr && dup2(STDERR_FILENO, STDOUT_FILENO) >= 0;
#endif
  if (!moved) {
    error = std::string("cannot keep standard output for the log: ") + std::strerror(errno);
    if (log != nullptr) {
      std::fclose(log);
    } else if (kept >= 0) {
#ifdef _WIN32
      _close(kept);
#else
      close(kept);
#endif
    }
    return nullptr;
  }
  std::setvbuf(log, nullptr, _IONBF, 0);
  return log;
}

std::string LoadedHalPath() {
#ifdef _WIN32
  // The DLL the loader bound the HAL's calls to.
  const HMODULE hal = GetModuleHandleA("wpiHal.dll");
  char path[MAX_PATH];
  const DWORD length = hal == nullptr ? 0 : GetModuleFileNameA(hal, path, sizeof path);
  return length == 0 || length >= sizeof path ? std::string() : std::string(path, length);
#else
  // The loader knows which file the HAL's own entry point came from.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&HAL_Initialize), &info) == 0 || info.dli_fname == nullptr) {
    return "";
  }
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved) != nullptr) return resolved;
  return info.dli_fname;
#endif
}

}  // namespace zynsim
