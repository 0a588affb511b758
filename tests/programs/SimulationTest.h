// A fixture for the tests of zynsim's demo robot and replay: the HAL
// initialised before anything else touches it, the clock paused (`start` is
// where it stood), a fresh simulated bus whose frames are kept, the notes
// and the HAL's diagnostics kept, and the very library zynsim loads. Only
// the framework's API is used, so the tests run on the host substitute and
// on the framework's own libraries alike; they compare stamps with `start`,
// never with a clock value of their own.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Diagnostics.h"
#include "FastForward.h"
#include "HalApi.h"
#include "LoadedDriver.h"
#include "Notes.h"
#include "zynsim/SimBus.h"

namespace zyntest {

// A base built first, so that the HAL is initialised before any member.
struct HalInitialised {
  HalInitialised() { HAL_Initialize(500, 0); }
};

class PausedClock {
 public:
  PausedClock() : start_((HALSIM_PauseTiming(), WPI_Now())) {}
  ~PausedClock() { HALSIM_ResumeTiming(); }
  PausedClock(const PausedClock&) = delete;
  PausedClock& operator=(const PausedClock&) = delete;
  uint64_t start() const { return start_; }

 private:
  uint64_t start_;
};

class SimulationTest : private HalInitialised, public testing::Test {
 protected:
  // The library zynsim loads, loaded once for the process and initialised.
  static ZYNLibDriver& driver() {
    static ZYNLibDriver* const loaded = [] {
      std::string error;
      ZYNLibDriver* d = zynsim::LoadDriver(ZYNSIM_TEST_LIBRARY, error);
      if (d == nullptr) throw std::runtime_error(error);
      d->initialize();
      return d;
    }();
    return *loaded;
  }

  // Runs `loop` with the clock stepped from alarm to alarm, as zynsim does.
  static void fastForward(const std::function<void()>& loop) { zynsim::RunFastForward(loop); }

  std::vector<zynsim::BusFrame> framesOnTheBus() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }

  bool noted(std::string_view part) const {
    for (const std::string& note : notes) {
      if (note.find(part) != std::string::npos) return true;
    }
    return false;
  }

  ScopedDiagnostics diagnostics;
  PausedClock clock;
  const uint64_t start = clock.start();
  zynsim::SimBus bus;
  // Filled on the loop's thread, read after it: each note, and the clock's
  // reading when it was made.
  std::vector<std::string> notes;
  std::vector<uint64_t> noteTimes;
  zynsim::Notes noteSink{[this](const std::string& text) {
    notes.push_back(text);
    noteTimes.push_back(WPI_Now());
  }};

 private:
  mutable std::mutex mutex_;
  std::vector<zynsim::BusFrame> frames_;
  zynsim::SimBus::ScopedListener recorder_{bus, [this](const zynsim::BusFrame& f) {
                                             std::lock_guard lock(mutex_);
                                             frames_.push_back(f);
                                           }};
};

}  // namespace zyntest
