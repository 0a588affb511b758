// A caller traced through the environment, as a user switches the trace on:
// ZYNLIBWPI_CANLOG names the log before the driver is first handed out.
// Several threads send at once, and a global destructor sends the last
// frames while the process exits; the log must hold every frame, and
// nothing but frames.
//
// The variable is set at run time, in the process's environment, as a
// caller's program does (on Windows through SetEnvironmentVariable, which an
// MSVC-built caller's runtime also calls, and which the C runtime the
// library was built with does not see through its getenv). On Windows the
// process's other threads, the trace's writer among them, are ended before
// the library's exit code runs: the frames still in the trace's ring must
// be written all the same.
//
//   zyn_trace_exit_caller LIBRARY LOG      run, tracing to LOG
//   zyn_trace_exit_caller --check LOG      check LOG; prints what it found
#if defined(_WIN32)
#include <windows.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "HalApi.h"
#include "LoadDriver.h"
#include "ZYNLibDriver.h"
#include "zynsim/SimBus.h"

namespace {

constexpr int kThreads = 3;
constexpr int kEach = 1000;  // with the last words, fits the ring: nothing is dropped
constexpr int kAtExit = 5;

struct LastWords {
  ZYNLibDriver* driver = nullptr;
  ~LastWords() {
    if (driver == nullptr) return;
    for (int i = 0; i < kAtExit; ++i) {
      const uint8_t byte = static_cast<uint8_t>(i);
      int32_t status = -1;
      driver->canSendMessage(0, HAL_CAN_IS_FRAME_11BIT | 0x7E0, &byte, 1, 0, &status);
    }
  }
};
LastWords gLastWords;

int check(const char* path) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "no log at %s\n", path);
    return 1;
  }
  long frames = 0;
  long others = 0;
  long atExit = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] != '(') {
      ++others;
      continue;
    }
    ++frames;
    if (line.find(" can0 7E0#") != std::string::npos) ++atExit;
  }
  std::printf("frames %ld, other lines %ld, sent at exit %ld\n", frames, others, atExit);
  const long expected = long{kThreads} * kEach + kAtExit;
  if (others != 0 || frames != expected) {
    std::fprintf(stderr, "expected %ld frame lines and nothing else\n", expected);
    return 1;
  }
  if (atExit != kAtExit) {
    std::fprintf(stderr, "the frames sent during exit are missing\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--check") == 0) return check(argv[2]);
  if (argc != 3) {
    std::fprintf(stderr, "usage: zyn_trace_exit_caller LIBRARY LOG | --check LOG\n");
    return 2;
  }
#if defined(_WIN32)
  SetEnvironmentVariableA("ZYNLIBWPI_CANLOG", argv[2]);
#else
  setenv("ZYNLIBWPI_CANLOG", argv[2], 1);
#endif
  HAL_Initialize(500, 0);
  ZYNLibDriver* driver = zyntest::LoadDriver(argv[1]);
  if (driver == nullptr) return 1;
  driver->initialize();
  static zynsim::SimBus* const bus = new zynsim::SimBus;  // stays until the process ends
  (void)bus;

  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([driver, t] {
      for (int i = 0; i < kEach; ++i) {
        const uint8_t data[2] = {static_cast<uint8_t>(t), static_cast<uint8_t>(i)};
        int32_t status = -1;
        driver->canSendMessage(0, HAL_CAN_IS_FRAME_11BIT | static_cast<uint32_t>(0x200 + t), data,
                               2, 0, &status);
        if (status != 0) std::_Exit(3);
      }
    });
  }
  for (auto& s : senders) s.join();
  gLastWords.driver = driver;
  return 0;
}
